#include "engine/verification/release_statement_verification.h"

#include <chrono>

#include "engine/app_identifier.h"
#include "foundation/errors.h"
#include "platform/url/url_loading_error.h"
#include "release/statement_check.h"
#include "release/statement_request.h"

namespace corvane {

std::optional<ReleaseStatement> requireReleaseStatement(const ManifestAnswer& manifest,
                                                        MacArchitecture architecture,
                                                        platform::UrlSession& session,
                                                        const Settings& settings,
                                                        const std::stop_token& cancellation) {
  if (settings.releaseStatement == ReleaseStatementMode::off) {
    return std::nullopt;
  }
  std::string signedStatement;
  {
    const std::stop_callback cancelRequest(cancellation, [&] { session.cancelAllTasks(); });
    try {
      signedStatement = fetchReleaseStatement(manifest.address, session);
    } catch (const platform::UrlLoadingError& error) {
      if (error.urlCode() == platform::UrlErrorCode::cancelled) {
        throw CancellationError();
      }
      throw;
    }
  }
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return checkReleaseStatement(signedStatement, settings.codeSigningAnchorPem, manifest,
                               architecture, desktopAppIdentifier, now);
}

}  // namespace corvane
