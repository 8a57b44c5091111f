// The release statement an attempt relies on: fetched from the address named by the manifest's
// digest, on the manifest's session, then proven to be the publisher's word on exactly that
// manifest.
#pragma once

#include <optional>
#include <stop_token>

#include "foundation/architecture.h"
#include "foundation/settings.h"
#include "release/manifest_request.h"
#include "release/manifest_session.h"
#include "release/release_statement.h"

namespace corvane {

// Nothing when the build does not demand statements. Otherwise the checked statement, or
// `failed` naming the check that refused; a cancellation ends the request at once and is
// reported as a CancellationError.
std::optional<ReleaseStatement> requireReleaseStatement(const ManifestAnswer& manifest,
                                                        MacArchitecture architecture,
                                                        ManifestSession& session,
                                                        const Settings& settings,
                                                        const std::stop_token& cancellation);

}  // namespace corvane
