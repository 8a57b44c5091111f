// Installing behind the proxy of the desktop's own settings: corvane-headless as a child in a
// GNOME or KDE session of the test's own (a private session bus with dconf, or kioslaverc), with
// no proxy variable set, a real tinyproxy that tunnels with CONNECT, and nginx behind it under
// two names of the test's own (origin and storage), so that neither is a loopback address.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/headless_process.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/desktop/desktop_proxy_settings.h"
#include "tests/support/desktop/pac_server.h"
#include "tests/support/desktop/private_names.h"
#include "tests/support/https/certificate_authority.h"
#include "tests/support/release_server/forward_proxy.h"
#include "tests/support/release_server/release_server.h"
#include "tests/support/release_server/served_paths.h"

namespace corvane::testing {
namespace {

using Desktop = DesktopProxySettings::Desktop;

// The .test domain is reserved for testing, so these names cannot belong to a real host. Two
// different names let the proxy's record show which session went where.
constexpr const char* originName = "corvane-origin.test";
constexpr const char* storageName = "corvane-storage.test";

// What a finished run printed. The exit status is left out, since these tests judge a run by its
// last line.
struct Outcome {
  std::vector<std::string> lines;
  std::string errors;
  // Empty when nothing was printed, so a comparison fails with a message instead of reading the
  // back of an empty vector.
  std::string result() const { return lines.empty() ? "" : lines.back(); }
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line + "\n";
  }
  return text;
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class DesktopProxyInstall : public ::testing::Test {
 protected:
  // The certificate must cover each name a test connects by: the two private names, and localhost
  // for the loopback test. The world is default-constructed before the credentials are issued from
  // its authority, as the declaration order below requires.
  DesktopProxyInstall()
      : names({originName, storageName}),
        credentials(world.authority().issueServerCertificate(
            {originName, storageName, "localhost", "127.0.0.1"}, "named-server")),
        server(world.tree(), credentials) {}

  // Skipping here keeps the test body from running on a machine where the two names cannot be set
  // up.
  void SetUp() override {
    if (!names.available()) {
      GTEST_SKIP() << "needs host names of its own: " << names.problem();
    }
  }

  std::string named(const char* host) const {
    return "https://" + std::string(host) + ":" + std::to_string(server.port());
  }
  // Host and port without a scheme, the form a CONNECT request carries, for comparison with what
  // the proxy recorded.
  std::string target(const char* host) const {
    return std::string(host) + ":" + std::to_string(server.port());
  }

  // Installs the release from the origin's name, its archive from the storage's name (or both
  // from `origin` when given), in `desktop`'s session with `extra` variables besides.
  HeadlessRun run(const DesktopProxySettings& desktop, const std::string& origin = "",
                  std::vector<std::string> extra = {}) {
    // An empty `origin` selects the two private names; a given one serves as both origin and
    // storage.
    const std::string from = origin.empty() ? named(originName) : origin;
    const std::string storage = origin.empty() ? named(storageName) : origin;
    // Published once per test, with the storage of the first call. A second run in the same test
    // must therefore use the same storage, or its --storage would not match the published
    // manifest.
    if (!published) {
      world.publish("2.0.0", storage);
      published = true;
    }
    std::vector<std::string> arguments = world.headlessArguments(from);
    // The value after --storage is replaced in place. An ASSERT cannot be used in a function that
    // returns a value, so the expectation is followed by a check that avoids writing past the end.
    const auto at = std::find(arguments.begin(), arguments.end(), "--storage");
    EXPECT_NE(at, arguments.end());
    if (at != arguments.end()) {
      *(at + 1) = storage;
    }
    std::vector<std::string> environment = desktop.environment();
    environment.insert(environment.end(), extra.begin(), extra.end());
    return {arguments, world.temporary(), std::nullopt, environment};
  }

  // The output is read after wait(), which also waits for the last of it, so the final result line
  // is there.
  static Outcome runHeadless(const HeadlessRun& run) {
    HeadlessProcess process(run);
    process.wait();
    return {process.lines(), process.errorOutput()};
  }

  // The count covers all requests since the server started: manifest, statement and archive make
  // 3. It therefore holds only for the first install of a test. A failed ASSERT leaves this
  // helper, not the calling test.
  void expectInstalled(const Outcome& outcome) {
    ASSERT_EQ(outcome.result(), "result ok") << joined(outcome.lines) << outcome.errors;
    EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
    EXPECT_EQ(server.requests().size(), 3u);
  }

  // The order matters: the credentials come from the world's authority, and the server is built
  // from the world's tree and those credentials.
  PrivateNames names;
  ReleaseWorld world;
  ServerCredentials credentials;
  ReleaseServer server;
  bool published = false;
};

// PrintTo makes GoogleTest show the desktop's name in messages instead of the raw bytes of the
// row.
struct DesktopCase {
  Desktop desktop;
  const char* name;
  friend void PrintTo(const DesktopCase& row, std::ostream* out) { *out << row.name; }
};

class DesktopManualProxy : public DesktopProxyInstall,
                           public ::testing::WithParamInterface<DesktopCase> {};

TEST_P(DesktopManualProxy, TheWholeInstallGoesThroughTheDesktopsProxy) {
  // The proxy is given the server's port as the one it may tunnel to.
  ForwardProxy proxy(server.port());
  DesktopProxySettings desktop(GetParam().desktop);
  desktop.manual("127.0.0.1", proxy.port());
  expectInstalled(runHeadless(run(desktop)));
  // The manifest's session tunnelled to the origin, the archive's to the storage host.
  EXPECT_EQ(proxy.connectTargets(),
            (std::vector<std::string>{target(originName), target(storageName)}))
      << proxy.log();
}

// The last argument names the instances after the desktop, so a failure reads GNOME or KDE rather
// than 0 or 1.
INSTANTIATE_TEST_SUITE_P(Desktops, DesktopManualProxy,
                         ::testing::Values(DesktopCase{Desktop::gnome, "GNOME"},
                                           DesktopCase{Desktop::kde, "KDE"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(DesktopProxyInstall, TheEnvironmentsProxyBeatsTheDesktops) {
  // Both proxies could carry the install, so it succeeds either way; their records tell which one
  // was used.
  ForwardProxy desktopsProxy(server.port());
  ForwardProxy environmentsProxy(server.port());
  DesktopProxySettings desktop(Desktop::gnome);
  desktop.manual("127.0.0.1", desktopsProxy.port());
  expectInstalled(runHeadless(run(desktop, "", {"https_proxy=" + environmentsProxy.address()})));
  EXPECT_TRUE(desktopsProxy.connectTargets().empty()) << desktopsProxy.log();
  // Two tunnels: one to the origin and one to the storage host.
  EXPECT_EQ(environmentsProxy.connectTargets().size(), 2u) << environmentsProxy.log();
}

TEST_F(DesktopProxyInstall, NoProxyAloneStillAppliesToTheDesktopsProxy) {
  ForwardProxy proxy(server.port());
  DesktopProxySettings desktop(Desktop::kde);
  desktop.manual("127.0.0.1", proxy.port());
  // The environment names no proxy, just the exceptions. Both hosts are listed, so a direct
  // connection for both shows that the exceptions were applied to a proxy that came from the
  // desktop.
  expectInstalled(
      runHeadless(run(desktop, "", {"no_proxy=" + std::string(originName) + "," + storageName})));
  EXPECT_TRUE(proxy.connectTargets().empty()) << proxy.log();
}

TEST_F(DesktopProxyInstall, LoopbackNeverGoesThroughTheDesktopsProxy) {
  ForwardProxy proxy(server.port());
  DesktopProxySettings desktop(Desktop::gnome);
  desktop.manual("127.0.0.1", proxy.port());
  // Origin and storage are both localhost here, so neither connection may reach the proxy although
  // the desktop names one.
  expectInstalled(runHeadless(run(desktop, "https://localhost:" + std::to_string(server.port()))));
  EXPECT_TRUE(proxy.connectTargets().empty()) << proxy.log();
}

TEST_F(DesktopProxyInstall, APacFilesProxyIsUsedAndWhenItIsDownTheConnectionGoesDirect) {
  ForwardProxy proxy(server.port());
  {
    // This block ends the first PAC server and desktop session before the second ones start. The
    // proxy is declared outside it, so its record can be checked again at the end.
    PacServer pac(
        pacScriptReturning("PROXY 127.0.0.1:" + std::to_string(proxy.port()) + "; DIRECT"));
    DesktopProxySettings desktop(Desktop::gnome);
    desktop.automatic(pac.address());
    expectInstalled(runHeadless(run(desktop)));
    EXPECT_EQ(proxy.connectTargets(),
              (std::vector<std::string>{target(originName), target(storageName)}))
        << proxy.log();
  }
  // Without this, the app left by the first install would satisfy the version check after the
  // second.
  std::filesystem::remove_all(world.destination());
  // Nothing listens at the PAC file's proxy now: each session moves on to DIRECT.
  const std::uint16_t closed = freeLoopbackPort();
  PacServer pac(pacScriptReturning("PROXY 127.0.0.1:" + std::to_string(closed) + "; DIRECT"));
  DesktopProxySettings desktop(Desktop::kde);
  desktop.automatic(pac.address());
  const Outcome outcome = runHeadless(run(desktop));
  ASSERT_EQ(outcome.result(), "result ok") << joined(outcome.lines) << outcome.errors;
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
  // Three requests from each install, which is why expectInstalled(), expecting 3, is not used
  // here.
  EXPECT_EQ(server.requests().size(), 6u);
  // Still the two tunnels of the first install.
  EXPECT_EQ(proxy.connectTargets().size(), 2u) << "the second install used the first proxy";
}

TEST_F(DesktopProxyInstall, AProxyThatRefusesTheTunnelIsNamedWithItsSource) {
  // A proxy that tunnels to another port only, named by a PAC file without a DIRECT fallback.
  ForwardProxy proxy(static_cast<std::uint16_t>(server.port() == 1 ? 2 : 1));
  PacServer pac(pacScriptReturning("PROXY 127.0.0.1:" + std::to_string(proxy.port())));
  DesktopProxySettings desktop(Desktop::gnome);
  desktop.automatic(pac.address());
  const Outcome outcome = runHeadless(run(desktop));
  const std::string result = outcome.result();
  // A search backwards from position 0 can match only at the start, so this tests for a prefix;
  // the cause follows on the same line.
  EXPECT_EQ(result.rfind("result failed", 0), 0u) << joined(outcome.lines);
  EXPECT_NE(result.find("the proxy http://127.0.0.1:" + std::to_string(proxy.port()) +
                        " refused the tunnel with status 403"),
            std::string::npos)
      << result;
  EXPECT_NE(result.find("from the PAC file at " + pac.address()), std::string::npos) << result;
  // The refusal comes before any tunnel exists, so nothing may have reached nginx.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DesktopProxyInstall, AHungPacServerCostsTheDeadlineAndTheInstallGoesDirect) {
  SilentServer silent;
  DesktopProxySettings desktop(Desktop::gnome);
  desktop.automatic(silent.address());
  const Outcome outcome = runHeadless(run(desktop));
  expectInstalled(outcome);
  // One line for each of the two lookups, the origin's and the storage's.
  EXPECT_EQ(occurrences(outcome.errors, "gave no answer within 3000 ms: connecting directly"), 2u)
      << outcome.errors;
}

TEST_F(DesktopProxyInstall, QuitDuringALookupEndsTheAttemptAtOnce) {
  SilentServer silent;
  DesktopProxySettings desktop(Desktop::gnome);
  desktop.automatic(silent.address());
  HeadlessProcess process(run(desktop));
  // This line shows that the attempt has started, so the signal is not sent during start-up.
  ASSERT_TRUE(process.waitForLine(std::string_view("checking"))) << process.errorOutput();
  // The lookup of the origin's proxy is waiting on the PAC server by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto signalled = std::chrono::steady_clock::now();
  process.signal(SIGTERM);
  // wait() gives 128 plus the signal for a killed process, 143 for SIGTERM. A status of 1 means
  // the program handled the signal and exited by itself.
  EXPECT_EQ(process.wait(), 1);
  const auto took = std::chrono::steady_clock::now() - signalled;
  // Stored in GoogleTest's report, so the time can be read there even when the test passes.
  RecordProperty(
      "quit_milliseconds",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(process.lines().back(), "result failed cancelled") << process.errorOutput();
  // Well inside the lookup's deadline: the helper was ended, not waited for.
  EXPECT_LT(took, std::chrono::milliseconds(1500))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // A timeout message would mean that the lookup ran to its deadline instead of being cancelled.
  EXPECT_EQ(process.errorOutput().find("gave no answer"), std::string::npos)
      << process.errorOutput();
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace corvane::testing
