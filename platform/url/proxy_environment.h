// The proxy that libcurl takes from the environment for an https address, as the user set it:
// https_proxy, else HTTPS_PROXY, else all_proxy, else ALL_PROXY (no_proxy decides per host, in
// libcurl). The proxy variables are the only environment the URL session reads. Internal to
// platform/url.
#pragma once

#include <optional>
#include <string>

namespace corvane::platform::detail {

// The proxy for https requests as "scheme://host:port", without any user name or password it
// carries (those must never reach a log); nothing when no variable names one.
std::optional<std::string> httpsProxyFromEnvironment();

}  // namespace corvane::platform::detail
