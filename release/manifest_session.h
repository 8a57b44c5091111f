// The URL session on which an attempt asks for its manifest, and that session's delegate.
#pragma once

#include <memory>
#include <stop_token>
#include <string_view>

#include "foundation/architecture.h"
#include "foundation/url.h"
#include "platform/url/session_configuration.h"
#include "platform/url/url_session.h"
#include "platform/url/url_session_delegate.h"
#include "release/manifest.h"
#include "release/manifest_request.h"

namespace corvane {

// The manifest session's delegate. No download task runs on that session and no caller is
// attached: the delegate writes no file and moves none. A redirect is never followed by any
// session, so its response reaches readManifest as the final one and is refused there by its
// status; the only byte limits are those of readManifest and fetchReleaseStatement.
class ManifestSessionDelegate final : public platform::UrlSessionDelegate {};

// One attempt's manifest session: invalidated, with its tasks cancelled, on every way out.
class ManifestSession {
 public:
  explicit ManifestSession(const platform::SessionConfiguration& configuration);
  ManifestSession(const ManifestSession&) = delete;
  ManifestSession& operator=(const ManifestSession&) = delete;
  ~ManifestSession();

  platform::UrlSession& session() { return *session_; }

  // fetchManifest() on this session, ended at once by `cancellation`. The URL-loading layer
  // reports a cancelled request as its own error; here it becomes CancellationError, the one
  // shape of a cancellation in the engine.
  ManifestAnswer fetch(const Url& origin, MacArchitecture architecture,
                       std::string_view storageBaseUrl, const std::stop_token& cancellation);

  // fetchReleaseStatement() of the manifest received, on this session, ended by `cancellation`
  // in the same way.
  std::string fetchStatement(const ManifestAnswer& manifest, const std::stop_token& cancellation);

 private:
  std::unique_ptr<platform::UrlSession> session_;
};

}  // namespace corvane
