/*
 * Returns the publisher's statement for a manifest only once it has passed the check, or nothing
 * when the settings turn statements off, in which case no request is made.
 */
#include "engine/verification/release_statement_verification.h"

#include <chrono>

#include "engine/app_identifier.h"
#include "release/statement_check.h"

namespace corvane {

std::optional<ReleaseStatement> requireReleaseStatement(const ManifestAnswer& manifest,
                                                        MacArchitecture architecture,
                                                        ManifestSession& session,
                                                        const Settings& settings,
                                                        const std::stop_token& cancellation) {
  if (settings.releaseStatement == ReleaseStatementMode::off) {
    return std::nullopt;
  }
  const std::string signedStatement = session.fetchStatement(manifest, cancellation);
  // Read after the fetch, so the time the request took counts. Flooring drops the fraction:
  // 12:00:05.9 is judged as 12:00:05.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return checkReleaseStatement(signedStatement, settings.codeSigningAnchorPem, manifest,
                               architecture, desktopAppIdentifier, now);
}

}  // namespace corvane
