// Asking the origin which release to install: one direct, small HTTPS answer, the server's two
// ways of saying that this installer is too old, then decoding and validation of the manifest.
#pragma once

#include <string_view>

#include "foundation/architecture.h"
#include "foundation/url.h"
#include "platform/url/url_session.h"
#include "release/manifest.h"

namespace corvane {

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
