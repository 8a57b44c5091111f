// Installing through a corporate proxy: corvane-headless as a child with the proxy variables set,
// a real tinyproxy that tunnels with CONNECT, nginx behind it. TLS runs end to end through the
// tunnel, so the server's certificate is still checked against the installer's trust.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/headless_process.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/https/certificate_authority.h"
#include "tests/support/release_server/forward_proxy.h"
#include "tests/support/release_server/release_server.h"
#include "tests/support/release_server/served_paths.h"

namespace corvane::testing {
namespace {

struct Outcome {
  std::vector<std::string> lines;
  std::string errors;
  std::string result() const { return lines.empty() ? "" : lines.back(); }
};

Outcome runHeadless(const HeadlessRun& run) {
  HeadlessProcess process(run);
  process.wait();
  return {process.lines(), process.errorOutput()};
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line + "\n";
  }
  return text;
}

class ProxyInstall : public ::testing::Test {
 protected:
  ProxyInstall() : server(world.tree(), world.credentials()) {
    release = world.publish("2.0.0", server.origin());
  }

  HeadlessRun run(std::vector<std::string> environment) const {
    return {world.headlessArguments(server.origin()), world.temporary(), std::nullopt,
            std::move(environment)};
  }
  std::string serverTarget() const { return "127.0.0.1:" + std::to_string(server.port()); }

  ReleaseWorld world;
  ReleaseServer server;
  release_tool::PublishedRelease release;
};

struct VariableCase {
  const char* variable;
  friend void PrintTo(const VariableCase& row, std::ostream* out) { *out << row.variable; }
};

class ProxyVariable : public ProxyInstall, public ::testing::WithParamInterface<VariableCase> {};

TEST_P(ProxyVariable, InstallGoesThroughTheProxysTunnel) {
  ForwardProxy proxy(server.port());
  const Outcome outcome =
      runHeadless(run({std::string(GetParam().variable) + "=" + proxy.address()}));
  ASSERT_EQ(outcome.result(), "result ok") << joined(outcome.lines) << outcome.errors;
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");

  // The manifest's and the archive's sessions each opened a tunnel to the server.
  const auto targets = proxy.connectTargets();
  EXPECT_EQ(targets, std::vector<std::string>(2, serverTarget())) << proxy.log();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].uri, manifestPath());
  EXPECT_EQ(requests[1].uri, statementPath(release.manifestJson));
  EXPECT_EQ(requests[2].uri, archivePath("2.0.0"));
  EXPECT_EQ(requests[2].status, 200);
}

INSTANTIATE_TEST_SUITE_P(Variables, ProxyVariable,
                         ::testing::Values(VariableCase{"https_proxy"},
                                           VariableCase{"HTTPS_PROXY"}),
                         [](const auto& row) { return std::string(row.param.variable); });

TEST_F(ProxyInstall, ServerCertificateIsStillVerifiedThroughTheTunnel) {
  ForwardProxy proxy(server.port());
  // The installer trusts another authority only: the tunnel is open, the server is not trusted.
  const TestCertificateAuthority stranger(world.folder() / "stranger-tls");
  HeadlessRun untrusting = run({"https_proxy=" + proxy.address()});
  const auto ca = std::find(untrusting.arguments.begin(), untrusting.arguments.end(), "--ca");
  ASSERT_NE(ca, untrusting.arguments.end());
  *(ca + 1) = stranger.certificateFile().string();

  const Outcome outcome = runHeadless(untrusting);
  EXPECT_EQ(outcome.result().rfind("result failed", 0), 0u) << joined(outcome.lines);
  EXPECT_EQ(proxy.connectTargets(), std::vector<std::string>{serverTarget()}) << proxy.log();
  EXPECT_TRUE(server.requests().empty()) << "a request reached the untrusted server";
  EXPECT_FALSE(std::filesystem::exists(world.destination()));
}

TEST_F(ProxyInstall, NoProxyBypassesTheProxy) {
  ForwardProxy proxy(server.port());
  const Outcome outcome =
      runHeadless(run({"https_proxy=" + proxy.address(), "no_proxy=127.0.0.1"}));
  ASSERT_EQ(outcome.result(), "result ok") << joined(outcome.lines) << outcome.errors;
  EXPECT_TRUE(proxy.connectTargets().empty()) << proxy.log();
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(ProxyInstall, ProxyThatRefusesTheTunnelFailsNamingTheProxy) {
  // A proxy that tunnels to another port only.
  ForwardProxy proxy(static_cast<std::uint16_t>(server.port() == 1 ? 2 : 1));
  const Outcome outcome = runHeadless(run({"https_proxy=" + proxy.address()}));
  const std::string result = outcome.result();
  EXPECT_EQ(result.rfind("result failed", 0), 0u) << joined(outcome.lines);
  EXPECT_NE(result.find("the proxy " + proxy.address()), std::string::npos) << result;
  EXPECT_NE(result.find("403"), std::string::npos) << result;
  // Support's line: the failure key, and the cause naming the proxy and the address.
  const std::string logLine = "Corvane installer: failed: ";
  const auto line = outcome.errors.find(logLine);
  ASSERT_NE(line, std::string::npos) << outcome.errors;
  const std::string cause = outcome.errors.substr(line, outcome.errors.find('\n', line) - line);
  EXPECT_NE(cause.find("the proxy " + proxy.address() + " refused the tunnel"), std::string::npos)
      << cause;
  EXPECT_NE(cause.find(server.origin() + manifestPath()), std::string::npos) << cause;
  EXPECT_EQ(proxy.connectTargets(), std::vector<std::string>{serverTarget()}) << proxy.log();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(world.destination()));
}

TEST_F(ProxyInstall, ProxyAddressThatCannotBeReadFailsNamingTheVariable) {
  const Outcome outcome = runHeadless(run({"https_proxy=http://someone:secret-word@[::1"}));
  const std::string result = outcome.result();
  EXPECT_EQ(result.rfind("result failed", 0), 0u) << joined(outcome.lines);
  EXPECT_NE(outcome.errors.find(server.origin() + manifestPath() +
                                ": the proxy address in https_proxy cannot be read: "),
            std::string::npos)
      << outcome.errors;
  EXPECT_EQ(outcome.errors.find("secret-word"), std::string::npos) << outcome.errors;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ProxyInstall, ProxyCredentialsNeverReachTheFailure) {
  ForwardProxy proxy(static_cast<std::uint16_t>(server.port() == 1 ? 2 : 1));
  const Outcome outcome = runHeadless(
      run({"https_proxy=http://someone:secret-word@127.0.0.1:" + std::to_string(proxy.port())}));
  const std::string result = outcome.result();
  EXPECT_NE(result.find("the proxy " + proxy.address()), std::string::npos) << result;
  EXPECT_EQ(result.find("secret-word"), std::string::npos) << result;
  EXPECT_EQ(outcome.errors.find("secret-word"), std::string::npos) << outcome.errors;
}

}  // namespace
}  // namespace corvane::testing
