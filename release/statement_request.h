// Fetching the release statement that lies beside the manifest, on the manifest's session: one
// direct, small HTTPS answer of status 200.
#pragma once

#include <string>

#include "foundation/url.h"
#include "platform/url/url_session.h"

namespace corvane {

inline constexpr std::size_t statementBodyLimit = 16384;

// GETs the manifest's address followed by ".statement" through `session` (which must follow no
// redirect) and returns the body. Fails with `failed` when the answer is not HTTP, comes from
// another address, has any status but 200 (404: the statement is missing) or is longer than
// statementBodyLimit; the session's own errors pass unchanged.
std::string fetchReleaseStatement(const Url& manifestAddress, platform::UrlSession& session);

}  // namespace corvane
