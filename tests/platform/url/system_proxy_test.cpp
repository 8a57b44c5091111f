// The system's proxy as the installer looks it up: the real lookup helper and libproxy with its
// plugins, against a desktop session of the test's own (a private session bus, dconf, kioslaverc)
// and PAC files on a local server.
#include "platform/url/system_proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errors.h"
#include "tests/support/desktop/desktop_proxy_settings.h"
#include "tests/support/desktop/pac_server.h"
#include "tests/support/desktop/private_names.h"
#include "tests/support/process/restored_environment.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

using testing::DesktopProxySettings;
using Desktop = DesktopProxySettings::Desktop;

// The target for tests that expect an answer from the desktop. Its host must not be loopback:
// loopback gets a direct connection whatever the desktop says, so the proxies expected below would
// not come back.
const Url& remote() {
  static const Url url = *Url::parse("https://corvane-origin.test:47801/api/desktop/manifest");
  return url;
}

// No proxy variable of the test runner's may decide for these tests.
class SystemProxy : public ::testing::Test {
 protected:
  SystemProxy() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      // The guard is built while the variable still holds the runner's value. After unsetenv there
      // would be nothing left for it to remember.
      cleared_.push_back(std::make_unique<testing::RestoredEnvironmentVariable>(name));
      ::unsetenv(name);
    }
  }

  // Gives each test its own copy with the real helper and the default values for the rest. Tests
  // then replace the helper or add a cancellation token without touching one another.
  static ProxyLookup lookup() {
    ProxyLookup lookup;
    lookup.helper = CORVANE_PROXY_LOOKUP_PROGRAM;
    return lookup;
  }

 private:
  // Held by the fixture, so the guards outlive the test body and whatever environment changes its
  // locals make.
  std::vector<std::unique_ptr<testing::RestoredEnvironmentVariable>> cleared_;
};

TEST_F(SystemProxy, ManualSettingsOfEitherDesktopGiveTheirProxy) {
  struct Case {
    const char* name;
    Desktop desktop;
    ProxySource::Kind source;
  };
  for (const auto& [name, desktop, source] :
       {Case{"GNOME", Desktop::gnome, ProxySource::Kind::gnome},
        Case{"KDE", Desktop::kde, ProxySource::Kind::kde}}) {
    DesktopProxySettings settings(desktop);
    settings.manual("proxy.corvane.test", 3128);
    // The order matters in each test with desktop settings: choose them, apply them to this
    // process, and only then look up.
    settings.applyToProcess();
    const auto route = systemProxyRoute(remote(), lookup());
    ASSERT_TRUE(route) << name;
    EXPECT_EQ(route->proxies(), std::vector<std::string>{"http://proxy.corvane.test:3128"}) << name;
    EXPECT_EQ(route->source().kind, source) << name;
  }
}

TEST_F(SystemProxy, APacFileGivesItsProxiesInOrderAndIsNamed) {
  for (const Desktop desktop : {Desktop::gnome, Desktop::kde}) {
    testing::PacServer pac(testing::pacScriptReturning("PROXY 127.0.0.1:3128; DIRECT"));
    DesktopProxySettings settings(desktop);
    settings.automatic(pac.address());
    settings.applyToProcess();
    ::testing::internal::CaptureStderr();
    const auto route = systemProxyRoute(remote(), lookup());
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(route);
    EXPECT_EQ(route->proxies(), (std::vector<std::string>{"http://127.0.0.1:3128", ""})) << log;
    EXPECT_EQ(route->source().describe(), "from the PAC file at " + pac.address()) << log;
    // Shows that the script really was fetched from the server. More than one fetch is allowed.
    EXPECT_GE(pac.requests(), 1);
  }
}

TEST_F(SystemProxy, AnyProxyVariableBeatsTheDesktopsSettings) {
  DesktopProxySettings settings(Desktop::gnome);
  settings.manual("proxy.corvane.test", 3128);
  settings.applyToProcess();
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) {
    // Lives for one round only, so each name is tried alone. Nothing needs to listen at the
    // address, since the lookup is expected to return before any proxy is used.
    testing::RestoredEnvironmentVariable variable(name, "http://127.0.0.1:1");
    // libcurl reads the environment itself, exactly as without a desktop.
    EXPECT_EQ(systemProxyRoute(remote(), lookup()), nullptr) << name;
  }
  // no_proxy alone is no proxy: the desktop answers, and libcurl applies no_proxy to the answer.
  testing::RestoredEnvironmentVariable noProxy("no_proxy", "corvane-origin.test");
  // The loop's guards are gone by now, so no_proxy is the only proxy variable set.
  const auto route = systemProxyRoute(remote(), lookup());
  ASSERT_TRUE(route);
  EXPECT_EQ(route->source().kind, ProxySource::Kind::gnome);
}

TEST_F(SystemProxy, LoopbackNeverGoesThroughTheDesktopsProxy) {
  DesktopProxySettings settings(Desktop::gnome);
  settings.manual("proxy.corvane.test", 3128);
  settings.applyToProcess();
  for (const char* address : {"https://[::1]:47801/api", "https://localhost:47801/",
                              "https://127.0.0.1:47801/", "https://127.0.0.2/"}) {
    const auto route = systemProxyRoute(*Url::parse(address), lookup());
    ASSERT_TRUE(route) << address;
    // A route holding one empty entry is a decision to connect directly. It differs from the null
    // route, which leaves the choice to libcurl and the environment.
    EXPECT_EQ(route->proxies(), std::vector<std::string>{""}) << address;
  }
  // GNOME's own list would let ::1 through the proxy; a name that is not loopback still goes.
  EXPECT_EQ(systemProxyRoute(remote(), lookup())->proxies(),
            std::vector<std::string>{"http://proxy.corvane.test:3128"});
}

TEST_F(SystemProxy, WithoutHelperOnlyTheEnvironmentCounts) {
  DesktopProxySettings settings(Desktop::gnome);
  settings.manual("proxy.corvane.test", 3128);
  settings.applyToProcess();
  // A default ProxyLookup names no helper, so the desktop's manual proxy goes unread and the
  // result is null, not a direct route.
  EXPECT_EQ(systemProxyRoute(remote(), ProxyLookup{}), nullptr);
}

TEST_F(SystemProxy, AHelperThatCannotRunMeansADirectConnection) {
  ProxyLookup missing = lookup();
  missing.helper = "/nonexistent/corvane-proxy-lookup";
  ::testing::internal::CaptureStderr();
  const auto route = systemProxyRoute(remote(), missing);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(route);
  EXPECT_EQ(route->proxies(), std::vector<std::string>{""});
  // The route alone looks like an ordinary direct connection, so the log has to tell that the
  // lookup failed.
  EXPECT_NE(log.find("could not be read"), std::string::npos) << log;
}

// libproxy's PAC runner now and then crashes as it starts: one crash costs a second try, two
// mean a direct connection.
TEST_F(SystemProxy, AHelperThatCrashesIsAskedOnceMore) {
  testing::TemporaryDirectory folder;
  const std::filesystem::path helper = folder / "lookup";
  const std::filesystem::path tries = folder / "tries";
  {
    // Its only argument is the origin, whose first label says on which try it answers.
    std::ofstream script(helper);
    script << "#!/bin/sh\n"
           << "echo x >> '" << tries.string() << "'\n"
           << "want=${1#https://}; want=${want%%.*}\n"
           << "[ \"$(wc -l < '" << tries.string() << "')\" -ge \"$want\" ] || kill -SEGV $$\n"
           << "echo 'source gnome'; echo 'proxy http://proxy.corvane.test:3128'\n";
  }
  // A file made by ofstream is not executable. The stream was closed with the block above, which
  // also matters: Linux refuses to execute a file that is still open for writing.
  std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
  struct Case {
    const char* name;
    int succeedsOnTry;
    std::vector<std::string> proxies;
  };
  // "never" asks for a third try. Two runs leave two lines, so both crash and no third run
  // follows.
  for (const auto& [name, succeedsOnTry, proxies] :
       {Case{"first", 1, {"http://proxy.corvane.test:3128"}},
        Case{"second", 2, {"http://proxy.corvane.test:3128"}}, Case{"never", 3, {""}}}) {
    // Each case counts from zero. With the line left by "first", the first run of "second" would
    // count 2 and answer at once, and no crash would be tested.
    std::filesystem::remove(tries);
    ProxyLookup crashing = lookup();
    crashing.helper = helper;
    ::testing::internal::CaptureStderr();
    const auto route = systemProxyRoute(
        *Url::parse("https://" + std::to_string(succeedsOnTry) + ".corvane.test/"), crashing);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(route) << name;
    EXPECT_EQ(route->proxies(), proxies) << name << ": " << log;
    // The signal is expected in the log only where both tries failed. A crash made good by the
    // second try must not be reported this way.
    EXPECT_EQ(log.find("ended by signal 11") != std::string::npos, proxies.front().empty())
        << name << ": " << log;
  }
}

// A PAC server that takes the request and never answers: libproxy would wait for ever.
TEST_F(SystemProxy, AHungPacServerGivesUpAtTheDeadlineWithOneLogLine) {
  testing::SilentServer silent;
  DesktopProxySettings settings(Desktop::gnome);
  settings.automatic(silent.address());
  settings.applyToProcess();
  ::testing::internal::CaptureStderr();
  const auto route = systemProxyRoute(remote(), lookup());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(route);
  EXPECT_EQ(route->proxies(), std::vector<std::string>{""});
  // lookup() sets no deadline, so this text holds the default one and changes with it.
  EXPECT_NE(log.find("gave no answer within 3000 ms: connecting directly"), std::string::npos)
      << log;
  // The first line feed must be the last character, which means exactly one line. An empty log
  // would make both sides npos, but the expectation above has already ruled that out.
  EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
}

TEST_F(SystemProxy, CancellationEndsAHungLookupAtOnce) {
  testing::SilentServer silent;
  DesktopProxySettings settings(Desktop::gnome);
  settings.automatic(silent.address());
  settings.applyToProcess();
  std::stop_source stop;
  ProxyLookup cancellable = lookup();
  cancellable.cancellation = stop.get_token();
  // The pause lets the lookup get under way, so that a running helper is cancelled and not a
  // lookup yet to start. Declared after `stop`, the thread is joined before the source it refers
  // to is destroyed.
  std::jthread quit([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(systemProxyRoute(remote(), cancellable), CancellationError);
  const auto took = std::chrono::steady_clock::now() - started;
  // Neither the deadline nor the runner's grace before SIGKILL was waited for: SIGTERM ended it.
  EXPECT_LT(took, std::chrono::milliseconds(1500))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

TEST_F(SystemProxy, WpadWithADeadResolverIsBoundedByTheDeadline) {
  const testing::PrivateNames names({}, /*deadResolver=*/true);
  // Where the namespace cannot be set up, the dead resolver is not in place and the result would
  // say nothing, so the test is skipped and not failed.
  if (!names.available()) {
    GTEST_SKIP() << "needs a mount namespace of its own: " << names.problem();
  }
  DesktopProxySettings settings(Desktop::gnome);
  settings.automatic("");
  settings.applyToProcess();
  ::testing::internal::CaptureStderr();
  const auto route = systemProxyRoute(remote(), lookup());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(route);
  EXPECT_EQ(route->proxies(), std::vector<std::string>{""});
  EXPECT_NE(log.find("gave no answer within"), std::string::npos) << log;
}

}  // namespace
}  // namespace corvane::platform
