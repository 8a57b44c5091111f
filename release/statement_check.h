// Whether a release statement vouches for the manifest this attempt received: signed under the
// publisher's anchor by a release-statement leaf, over the manifest's exact bytes, for the same
// app, version and processor family, issued no later than a day ahead of the clock and not yet
// expired.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/architecture.h"
#include "release/manifest_request.h"
#include "release/release_statement.h"

namespace corvane {

// A day of clock skew is tolerated; a statement issued later than that is not from this world.
inline constexpr std::chrono::hours statementIssuedAheadLimit{24};

// Fails with `failed` and a reason naming the check that refused.
ReleaseStatement checkReleaseStatement(std::string_view signedStatement, std::string_view anchorPem,
                                       const ManifestAnswer& manifest, MacArchitecture architecture,
                                       std::string_view bundleIdentifier,
                                       std::chrono::sys_seconds now);

// Statements are signed again well before they expire; one that expires within this is late.
inline constexpr std::chrono::days statementRenewalWarning{7};

// A warning for the publisher when `statement` expires within statementRenewalWarning of `now`
// ("... expires at T, in 3 days: restate the tree"); nothing otherwise.
std::optional<std::string> statementExpiryWarning(const ReleaseStatement& statement,
                                                  std::chrono::sys_seconds now);

}  // namespace corvane
