// The proxy that libcurl takes from the environment for an https address, as the user set it:
// https_proxy, else HTTPS_PROXY, else all_proxy, else ALL_PROXY (no_proxy decides per host, in
// libcurl). The proxy variables are the only environment the URL session reads. Internal to
// platform/url.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/url/system_proxy.h"

namespace corvane::platform::detail {

struct EnvironmentProxy {
  std::string variable;  // the variable that names it
  // "scheme://host:port", without any user name or password it carries (those must never reach
  // a log); nothing when the value cannot be read as an address.
  std::optional<std::string> address;
};

// The proxy for https requests; nothing when no variable names one.
std::optional<EnvironmentProxy> httpsProxyFromEnvironment();

// A failure at the environment's proxy as one sentence: "the proxy ADDRESS WHAT (REASON), set in
// VARIABLE", or "the proxy address in VARIABLE cannot be read: GENERIC" when the value is no
// address (the library's own reason would quote the value, credentials and all).
std::string describeProxyFailure(std::string_view what, std::string_view reason,
                                 std::string_view generic);
// The same for `proxy` of a route from the system's settings: "the proxy ADDRESS WHAT (REASON),
// SOURCE", where SOURCE says which settings named it ("from the GNOME settings").
std::string describeProxyFailure(const ProxyRoute& route, std::string_view proxy,
                                 std::string_view what, std::string_view reason);

}  // namespace corvane::platform::detail
