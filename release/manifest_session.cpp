/*
 * Runs the requests for a manifest and for its release statement on one URL session, which the
 * object owns. Both go through cancellable(), which ties the stop token to the session and
 * translates the resulting error.
 */
#include "release/manifest_session.h"

#include <stop_token>

#include "foundation/errors.h"
#include "platform/url/url_loading_error.h"
#include "release/manifest_request.h"
#include "release/statement_request.h"

namespace corvane {

ManifestSession::ManifestSession(const platform::SessionConfiguration& configuration)
    : session_(std::make_unique<platform::UrlSession>(
          configuration, std::make_shared<ManifestSessionDelegate>())) {}

ManifestSession::~ManifestSession() {
  session_->invalidateAndCancel();
}

namespace {

template <class Request>
auto cancellable(platform::UrlSession& session, const std::stop_token& cancellation,
                 const Request& request) {
  // Runs on the thread that requests the stop, or right here if the stop came earlier. Its
  // destructor waits for a callback still running on another thread. Since cancelAllTasks also
  // invalidates the session, a cancelled fetch() rules out a later fetchStatement().
  const std::stop_callback cancelRequest(cancellation, [&] { session.cancelAllTasks(); });
  try {
    return request();
  } catch (const platform::UrlLoadingError& error) {
    if (error.urlCode() == platform::UrlErrorCode::cancelled) {
      throw CancellationError();
    }
    throw;
  }
}

}  // namespace

ManifestAnswer ManifestSession::fetch(const Url& origin, MacArchitecture architecture,
                                      std::string_view storageBaseUrl,
                                      const std::stop_token& cancellation) {
  return cancellable(*session_, cancellation, [&] {
    return fetchManifest(origin, architecture, *session_, storageBaseUrl);
  });
}

std::string ManifestSession::fetchStatement(const ManifestAnswer& manifest,
                                            const std::stop_token& cancellation) {
  return cancellable(*session_, cancellation,
                     [&] { return fetchReleaseStatement(manifest, *session_); });
}

}  // namespace corvane
