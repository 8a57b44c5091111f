/*
 * Turns what the desktop says about proxies into the list of proxies that libcurl is to try.
 * proxyHelperEnvironment prepares the variables for the helper, parseHelperOutput sorts the
 * helper's printed lines into a HelperAnswer, and routeFor runs each answer through
 * curlProxiesFor, drops repeats and builds the ProxyRoute. Environment variables are read through
 * the caller's VariableReader, and no state is kept between calls.
 */
#include "platform/url/proxy_answers.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>

namespace corvane::platform::detail {
namespace {

// Compares whole entries between colons, case included: "ubuntu:GNOME" holds "GNOME", while
// "GNOME-Classic" does not.
bool holdsListEntry(std::string_view list, std::string_view wanted) {
  std::size_t start = 0;
  while (start <= list.size()) {
    // With no colon left, find gives npos and min turns it into the list's size. The last entry
    // then ends with the text, and start becomes size + 1, which ends the loop.
    const std::size_t end = std::min(list.find(':', start), list.size());
    if (list.substr(start, end - start) == wanted) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool environmentNamesProxy(const VariableReader& variable) {
  // libcurl reads http_proxy in lower case only; the installer asks for https, where the others
  // apply, but a user who set any of them expects the environment to decide.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) {
    const std::optional<std::string> value = variable(name);
    // A variable set to an empty text counts as unset, and the search goes on with the next name.
    if (value && !value->empty()) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> proxyHelperEnvironment(const VariableReader& variable) {
  static constexpr std::array passed{"HOME",
                                     "PATH",
                                     "XDG_RUNTIME_DIR",
                                     "XDG_CONFIG_HOME",
                                     "XDG_DATA_DIRS",
                                     "DBUS_SESSION_BUS_ADDRESS",
                                     "DESKTOP_SESSION",
                                     "XDG_CURRENT_DESKTOP",
                                     "GNOME_DESKTOP_SESSION_ID",
                                     "KDE_FULL_SESSION"};
  std::vector<std::string> entries;
  // Treats unset and empty alike for the checks below. The loop reads each variable again, so one
  // that is set but empty still reaches the helper as "NAME=".
  auto value = [&](const char* name) { return variable(name).value_or(""); };
  const std::string desktops = value("XDG_CURRENT_DESKTOP");
  const std::string session = value("DESKTOP_SESSION");
  // libproxy 0.4 reads GNOME's settings only for these sessions or a GNOME session id, and
  // KDE's only in a "full" KDE session.
  const bool gnomeSeen = session == "gnome" || session == "gnome-wayland" || session == "mate" ||
                         !value("GNOME_DESKTOP_SESSION_ID").empty();
  const bool gnomeMissed = holdsListEntry(desktops, "GNOME") && !gnomeSeen;
  const bool kdeMissed = holdsListEntry(desktops, "KDE") && value("KDE_FULL_SESSION") != "true";
  for (const char* name : passed) {
    const std::string key(name);
    // The forced value replaces the user's own, so the helper gets one entry per name:
    // XDG_CURRENT_DESKTOP=ubuntu:GNOME with DESKTOP_SESSION=ubuntu sends only
    // DESKTOP_SESSION=gnome.
    if (gnomeMissed && key == "DESKTOP_SESSION") {
      entries.push_back("DESKTOP_SESSION=gnome");
    } else if (kdeMissed && key == "KDE_FULL_SESSION") {
      entries.push_back("KDE_FULL_SESSION=true");
    } else if (const std::optional<std::string> found = variable(name)) {
      entries.push_back(key + "=" + *found);
    }
  }
  return entries;
}

std::vector<std::string> curlProxiesFor(std::string_view answer) {
  const std::string scheme = lowered(answer.substr(0, answer.find("://")));
  if (answer.find("://") == std::string_view::npos) {
    return {};
  }
  const std::string_view rest = answer.substr(answer.find("://") + 3);
  if (scheme == "direct") {
    return {""};
  }
  if (rest.empty()) {
    return {};
  }
  if (scheme == "http" || scheme == "https") {
    return {std::string(answer)};
  }
  if (scheme == "socks5") {
    return {"socks5h://" + std::string(rest)};
  }
  if (scheme == "socks4") {
    return {"socks4a://" + std::string(rest)};
  }
  if (scheme == "socks") {
    return {"socks5h://" + std::string(rest), "socks4a://" + std::string(rest)};
  }
  return {};
}

bool isLoopbackHost(std::string_view host) {
  // The size is tested first because front() and back() need a text that is not empty.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::string name = lowered(host);
  if (name == "localhost" || name == "localhost." ||
      (name.size() > 10 && name.ends_with(".localhost"))) {
    return true;
  }
  in_addr v4{};
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) {
      return true;
    }
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

HelperAnswer parseHelperOutput(std::string_view output) {
  HelperAnswer answer;
  std::istringstream lines{std::string(output)};
  std::string line;
  while (std::getline(lines, line)) {
    // The substr offsets below are the prefix lengths: 7 for "source ", 4 for "pac " and 6 for
    // "proxy ". A line with another start is passed over.
    if (startsWith(line, "source ")) {
      const std::string source = line.substr(7);
      answer.source.kind = source == "gnome" ? ProxySource::Kind::gnome
                           : source == "kde" ? ProxySource::Kind::kde
                                             : ProxySource::Kind::none;
    } else if (startsWith(line, "pac ")) {
      // Replaces the whole source, while a "source" line sets only its kind, so the last of these
      // lines decides the kind.
      answer.source = {ProxySource::Kind::pac, line.substr(4)};
    } else if (startsWith(line, "proxy ")) {
      answer.answers.push_back(line.substr(6));
    }
  }
  return answer;
}

std::shared_ptr<ProxyRoute> routeFor(const HelperAnswer& answer) {
  std::vector<std::string> proxies;
  for (const std::string& each : answer.answers) {
    for (std::string proxy : curlProxiesFor(each)) {
      if (std::find(proxies.begin(), proxies.end(), proxy) == proxies.end()) {
        proxies.push_back(std::move(proxy));
      }
    }
  }
  // ProxyRoute therefore gets at least one entry, and the empty text added here is the direct
  // connection.
  if (proxies.empty()) {
    proxies.emplace_back();
  }
  return std::make_shared<ProxyRoute>(answer.source, std::move(proxies));
}

}  // namespace corvane::platform::detail
