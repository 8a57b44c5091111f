// Fetching the release statement of the manifest an attempt received, on the manifest's session:
// one direct, small HTTPS answer of status 200 from the address named by the manifest's digest.
#pragma once

#include <string>

#include "foundation/url.h"
#include "platform/url/url_session.h"
#include "release/manifest_request.h"

namespace corvane {

inline constexpr std::size_t statementBodyLimit = 16384;

// The address of the statement over exactly `manifest.body`: the manifest's address followed by
// ".statements/" and the body's SHA-256 in hex.
Url releaseStatementAddress(const ManifestAnswer& manifest);

// GETs releaseStatementAddress(manifest) through `session` (which must follow no redirect) and
// returns the body. Fails with `failed` when the answer is not HTTP, comes from another address,
// has any status but 200 (404: the statement is missing) or is longer than statementBodyLimit;
// the session's own errors pass unchanged.
std::string fetchReleaseStatement(const ManifestAnswer& manifest, platform::UrlSession& session);

}  // namespace corvane
