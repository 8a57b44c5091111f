#include "platform/url/proxy_answers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace corvane::platform::detail {
namespace {

TEST(ProxyAnswers, EachAnswerOfLibproxyBecomesWhatLibcurlUnderstands) {
  struct Case {
    const char* answer;
    std::vector<std::string> proxies;
  };
  const Case cases[] = {
      // libcurl refuses direct:// as a proxy; no proxy at all is what it means.
      {"direct://", {""}},
      {"http://proxy.example:3128", {"http://proxy.example:3128"}},
      {"http://user:p%40ss@proxy.example:3128", {"http://user:p%40ss@proxy.example:3128"}},
      {"https://proxy.example:443", {"https://proxy.example:443"}},
      // Names are resolved at the proxy, as libproxy's SOCKS answers intend.
      {"socks5://socks.example:1080", {"socks5h://socks.example:1080"}},
      {"socks4://socks.example:1080", {"socks4a://socks.example:1080"}},
      // libproxy means "version 5, else 4"; libcurl would take it as version 4 alone.
      {"socks://socks.example:1080",
       {"socks5h://socks.example:1080", "socks4a://socks.example:1080"}},
      {"SOCKS5://socks.example:1080", {"socks5h://socks.example:1080"}},
      {"ftp://proxy.example:21", {}},
      {"wpad://", {}},
      {"http://", {}},
      {"proxy.example:3128", {}},
      {"", {}},
  };
  for (const auto& [answer, proxies] : cases) {
    EXPECT_EQ(curlProxiesFor(answer), proxies) << answer;
  }
}

TEST(ProxyAnswers, TheRouteTriesTheAnswersInOrderAndGoesDirectWhenNoneIsUsable) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    std::vector<std::string> proxies;
  };
  const Case cases[] = {
      {"proxy, then direct", {"http://a.example:3128", "direct://"}, {"http://a.example:3128", ""}},
      {"socks expands in place",
       {"socks://s.example:1080", "http://a.example:3128"},
       {"socks5h://s.example:1080", "socks4a://s.example:1080", "http://a.example:3128"}},
      {"unusable answers skipped", {"ftp://f.example:21", "direct://"}, {""}},
      {"nothing usable", {"ftp://f.example:21"}, {""}},
      {"no answer", {}, {""}},
      {"repeats once", {"direct://", "direct://"}, {""}},
  };
  for (const auto& [name, answers, proxies] : cases) {
    HelperAnswer answer;
    answer.answers = answers;
    EXPECT_EQ(routeFor(answer)->proxies(), proxies) << name;
  }
}

TEST(ProxyAnswers, TheHelpersOutputNamesTheSourceAndTheAnswers) {
  struct Case {
    const char* output;
    ProxySource source;
    std::vector<std::string> answers;
  };
  const Case cases[] = {
      {"source gnome\nproxy http://a:1\nproxy direct://\n",
       {ProxySource::Kind::gnome, ""},
       {"http://a:1", "direct://"}},
      {"source kde\nproxy http://a:1\n", {ProxySource::Kind::kde, ""}, {"http://a:1"}},
      {"source gnome\npac http://127.0.0.1:9/p.pac\nproxy direct://\n",
       {ProxySource::Kind::pac, "http://127.0.0.1:9/p.pac"},
       {"direct://"}},
      {"source kde\npac wpad\n", {ProxySource::Kind::pac, "wpad"}, {}},
      {"source none\nproxy direct://\n", {ProxySource::Kind::none, ""}, {"direct://"}},
      {"", {ProxySource::Kind::none, ""}, {}},
      {"something else\nproxy http://a:1", {ProxySource::Kind::none, ""}, {"http://a:1"}},
  };
  for (const auto& [output, source, answers] : cases) {
    const HelperAnswer parsed = parseHelperOutput(output);
    EXPECT_EQ(parsed.source, source) << output;
    EXPECT_EQ(parsed.answers, answers) << output;
  }
}

TEST(ProxyAnswers, SourcesAreNamedForTheReaderOfAFailure) {
  EXPECT_EQ((ProxySource{ProxySource::Kind::environment, "https_proxy"}.describe()),
            "set in https_proxy");
  EXPECT_EQ((ProxySource{ProxySource::Kind::gnome, ""}.describe()), "from the GNOME settings");
  EXPECT_EQ((ProxySource{ProxySource::Kind::kde, ""}.describe()), "from the KDE settings");
  EXPECT_EQ((ProxySource{ProxySource::Kind::pac, "http://pac.example/p.pac"}.describe()),
            "from the PAC file at http://pac.example/p.pac");
  EXPECT_EQ((ProxySource{ProxySource::Kind::pac, "wpad"}.describe()),
            "from the PAC file found by WPAD");
}

TEST(ProxyAnswers, LoopbackHostsAreKnownByTheirNameOrAddress) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},
      {"LOCALHOST", true},
      {"app.localhost", true},
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"::1", true},
      {"[::1]", true},
      {"[::ffff:127.0.0.1]", true},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"[::2]", false},
      {"localhost.example", false},
      {"mylocalhost", false},
      {"example.test", false},
      {"", false},
  };
  for (const auto& [host, loopback] : cases) {
    EXPECT_EQ(isLoopbackHost(host), loopback) << host;
  }
}

VariableReader reader(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    const auto found = variables.find(name);
    return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
}

TEST(ProxyAnswers, AnyProxyVariableLeavesTheDecisionToTheEnvironment) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) {
    EXPECT_TRUE(environmentNamesProxy(reader({{name, "http://p:1"}}))) << name;
    EXPECT_FALSE(environmentNamesProxy(reader({{name, ""}}))) << name << " empty";
  }
  // no_proxy alone names no proxy: the desktop's answers still count, and it applies to them.
  EXPECT_FALSE(environmentNamesProxy(reader({{"no_proxy", "example.test"}})));
  // libcurl never reads HTTP_PROXY in upper case (a web server sets it from a request's header).
  EXPECT_FALSE(environmentNamesProxy(reader({{"HTTP_PROXY", "http://p:1"}})));
  EXPECT_FALSE(environmentNamesProxy(reader({})));
}

TEST(ProxyAnswers, TheHelperSeesTheSessionsVariablesAndWhatLibproxysPluginsNeed) {
  const std::map<std::string, std::string> session = {
      {"HOME", "/home/u"},
      {"PATH", "/usr/bin:/bin"},
      {"XDG_RUNTIME_DIR", "/run/user/1000"},
      {"XDG_CONFIG_HOME", "/home/u/.config"},
      {"XDG_DATA_DIRS", "/usr/share"},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
      {"LANG", "de_DE.UTF-8"},
      {"https_proxy_unrelated", "x"},
      {"SECRET_TOKEN", "never passed"},
  };
  const std::vector<std::string> common = {"HOME=/home/u",
                                           "PATH=/usr/bin:/bin",
                                           "XDG_RUNTIME_DIR=/run/user/1000",
                                           "XDG_CONFIG_HOME=/home/u/.config",
                                           "XDG_DATA_DIRS=/usr/share",
                                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus"};
  struct Case {
    const char* name;
    std::map<std::string, std::string> desktop;
    std::vector<std::string> added;  // after the common ones, in the helper's order
  };
  const Case cases[] = {
      {"no desktop", {}, {}},
      {"GNOME by XDG_CURRENT_DESKTOP alone",
       {{"XDG_CURRENT_DESKTOP", "GNOME"}},
       {"DESKTOP_SESSION=gnome", "XDG_CURRENT_DESKTOP=GNOME"}},
      {"a GNOME session libproxy does not know",
       {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"DESKTOP_SESSION", "ubuntu"}},
       {"DESKTOP_SESSION=gnome", "XDG_CURRENT_DESKTOP=ubuntu:GNOME"}},
      {"a GNOME session libproxy knows",
       {{"XDG_CURRENT_DESKTOP", "GNOME"}, {"DESKTOP_SESSION", "gnome-wayland"}},
       {"DESKTOP_SESSION=gnome-wayland", "XDG_CURRENT_DESKTOP=GNOME"}},
      {"a GNOME session id",
       {{"XDG_CURRENT_DESKTOP", "GNOME"},
        {"DESKTOP_SESSION", "gnome-xorg"},
        {"GNOME_DESKTOP_SESSION_ID", "this-is-deprecated"}},
       {"DESKTOP_SESSION=gnome-xorg", "XDG_CURRENT_DESKTOP=GNOME",
        "GNOME_DESKTOP_SESSION_ID=this-is-deprecated"}},
      {"KDE by XDG_CURRENT_DESKTOP alone",
       {{"XDG_CURRENT_DESKTOP", "KDE"}, {"DESKTOP_SESSION", "plasma"}},
       {"DESKTOP_SESSION=plasma", "XDG_CURRENT_DESKTOP=KDE", "KDE_FULL_SESSION=true"}},
      {"a full KDE session",
       {{"XDG_CURRENT_DESKTOP", "KDE"}, {"KDE_FULL_SESSION", "true"}},
       {"XDG_CURRENT_DESKTOP=KDE", "KDE_FULL_SESSION=true"}},
      {"another desktop",
       {{"XDG_CURRENT_DESKTOP", "XFCE"}, {"DESKTOP_SESSION", "xfce"}},
       {"DESKTOP_SESSION=xfce", "XDG_CURRENT_DESKTOP=XFCE"}},
      {"GNOME is one word of the list, not a part of one",
       {{"XDG_CURRENT_DESKTOP", "GNOME-Flashback"}},
       {"XDG_CURRENT_DESKTOP=GNOME-Flashback"}},
  };
  for (const auto& [name, desktop, added] : cases) {
    std::map<std::string, std::string> variables = session;
    variables.insert(desktop.begin(), desktop.end());
    std::vector<std::string> expected = common;
    expected.insert(expected.end(), added.begin(), added.end());
    EXPECT_EQ(proxyHelperEnvironment(reader(variables)), expected) << name;
  }
}

TEST(ProxyAnswers, ARouteMovesOnOnceAndOnlyForward) {
  ProxyRoute route(ProxySource{ProxySource::Kind::pac, "http://p/p.pac"},
                   {"http://a:1", "http://b:2", ""});
  EXPECT_EQ(route.current(), 0u);
  EXPECT_TRUE(route.moveOn(0));
  EXPECT_EQ(route.current(), 1u);
  // A second connection that failed through the first proxy finds the route moved already.
  EXPECT_TRUE(route.moveOn(0));
  EXPECT_EQ(route.current(), 1u);
  EXPECT_TRUE(route.moveOn(1));
  EXPECT_EQ(route.current(), 2u);
  EXPECT_FALSE(route.moveOn(2));
  EXPECT_EQ(route.current(), 2u);
  ProxyRoute single(ProxySource{}, {});
  EXPECT_EQ(single.proxies(), std::vector<std::string>{""});
  EXPECT_FALSE(single.moveOn(0));
}

}  // namespace
}  // namespace corvane::platform::detail
