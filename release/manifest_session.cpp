#include "release/manifest_session.h"

#include <stop_token>

#include "foundation/errors.h"
#include "platform/url/url_loading_error.h"
#include "release/manifest_request.h"

namespace corvane {

ManifestSession::ManifestSession(const platform::SessionConfiguration& configuration)
    : session_(std::make_unique<platform::UrlSession>(
          configuration, std::make_shared<ManifestSessionDelegate>())) {}

ManifestSession::~ManifestSession() {
  session_->invalidateAndCancel();
}

InstallerManifest ManifestSession::fetch(const Url& origin, MacArchitecture architecture,
                                         std::string_view storageBaseUrl,
                                         const std::stop_token& cancellation) {
  platform::UrlSession& session = *session_;
  const std::stop_callback cancelRequest(cancellation, [&] { session.cancelAllTasks(); });
  try {
    return readManifest(origin, architecture, session, storageBaseUrl);
  } catch (const platform::UrlLoadingError& error) {
    if (error.urlCode() == platform::UrlErrorCode::cancelled) {
      throw CancellationError();
    }
    throw;
  }
}

}  // namespace corvane
