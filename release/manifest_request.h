// Asking the origin which release to install: one direct, small HTTPS answer, the server's two
// ways of saying that this installer is too old, then decoding and validation of the manifest.
#pragma once

#include <string>
#include <string_view>

#include "foundation/architecture.h"
#include "foundation/url.h"
#include "platform/url/url_session.h"
#include "release/manifest.h"

namespace corvane {

// The manifest endpoint of a family: `origin` + "/api/desktop/install/v2/mac/<family>".
Url manifestAddress(const Url& origin, MacArchitecture architecture);

// The validated manifest with the exact bytes it came in, which the release statement is over.
struct ManifestAnswer {
  InstallerManifest manifest;
  std::string body;
  Url address;
};

// readManifest(), keeping the body and the address.
ManifestAnswer fetchManifest(const Url& origin, MacArchitecture architecture,
                             platform::UrlSession& session, std::string_view storageBaseUrl);

// GETs `origin` + "/api/desktop/install/v2/mac/<family>" through `session` (which must follow no
// redirect) and returns the validated manifest whose archive lies under `storageBaseUrl`. Fails
// with `outdated` on 410 or the refusal body, `failed` on any other problem; the session's own
// errors pass unchanged.
InstallerManifest readManifest(const Url& origin, MacArchitecture architecture,
                               platform::UrlSession& session, std::string_view storageBaseUrl);

// The answer's body and status as a manifest, with the same rules.
InstallerManifest decodeManifest(std::string_view body, long status, MacArchitecture architecture,
                                 std::string_view storageBaseUrl);

}  // namespace corvane
