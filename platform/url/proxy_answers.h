// The pieces of the desktop's proxy lookup that need no helper: which variables the helper sees,
// what it printed, and what libcurl is given for each of libproxy's answers. Internal to
// platform/url.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/system_proxy.h"

namespace corvane::platform::detail {

// A variable of the installer's environment, or nothing when it is unset.
using VariableReader = std::function<std::optional<std::string>(const char* name)>;

// Whether a variable names a proxy for libcurl, so that the environment alone decides.
bool environmentNamesProxy(const VariableReader& variable);

// The helper's whole environment: the desktop session's variables, passed as they are, and
// where XDG_CURRENT_DESKTOP says GNOME or KDE but libproxy's plugins would not see it, the
// variable that makes them (DESKTOP_SESSION=gnome, KDE_FULL_SESSION=true).
std::vector<std::string> proxyHelperEnvironment(const VariableReader& variable);

// libcurl's proxies for one answer of libproxy, in the order to try them: "direct://" is a
// direct connection (empty text); http and https pass as they are; socks5 and socks4 resolve
// names at the proxy (socks5h, socks4a); socks means version 5, then 4; anything else none.
std::vector<std::string> curlProxiesFor(std::string_view answer);

// 127.0.0.0/8, ::1 (bracketed or not), localhost and names under it.
bool isLoopbackHost(std::string_view host);

struct HelperAnswer {
  ProxySource source;
  std::vector<std::string> answers;  // libproxy's, in its order
};
// What the helper printed: "source gnome|kde|none", "pac ADDRESS|wpad", "proxy ANSWER" lines.
HelperAnswer parseHelperOutput(std::string_view output);

// The route for a helper's answer: its answers mapped and in order, a direct connection when
// none is usable.
std::shared_ptr<ProxyRoute> routeFor(const HelperAnswer& answer);

}  // namespace corvane::platform::detail
