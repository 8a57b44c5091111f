// Servers whose TLS the installer must refuse, and a plain-http origin: each attempt fails with
// "failed" before any request reaches the server, logs a cause naming the refusal, and leaves
// nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "foundation/plain_main_loop.h"
#include "tests/e2e/attempt_recorder.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/engine/installer_test_access.h"
#include "tests/support/https/certificate_authority.h"
#include "tests/support/https/https_test_server.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/release_server/served_paths.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// In seconds, 86400; the validity periods in the table below are multiples of it.
constexpr long day = 24 * 3600;

// One row of the table. The certificate is a function rather than a value because the world whose
// authority signs it exists only once the test body runs.
struct TlsCase {
  const char* name;
  // The server's certificate, made with the world's authority unless the row says otherwise.
  std::function<ServerCredentials(const ReleaseWorld&)> credentials;
  const char* scheme;
  const char* cause;  // the log's cause contains it
  // GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its
  // raw bytes.
  friend void PrintTo(const TlsCase& row, std::ostream* out) { *out << row.name; }
};

class RefusedServer : public ::testing::TestWithParam<TlsCase> {};

TEST_P(RefusedServer, FailsBeforeAnyRequest) {
  const TlsCase& row = GetParam();
  ReleaseWorld world;
  // The server comes before the origin because the port in the URL is known only once it exists.
  HttpsTestServer server(row.credentials(world));
  const std::string origin =
      std::string(row.scheme) + "://127.0.0.1:" + std::to_string(server.port());
  // A release is on offer, so zero manifest requests below cannot be put down to there being
  // nothing to install.
  world.publishOn(server, "2.0.0");

  PlainMainLoop loop;
  MacInstaller installer(*Url::parse(origin), world.environment(loop, origin));
  AttemptRecorder recorder;
  ::testing::internal::CaptureStderr();
  // Standard error is captured around the whole attempt, since the cause is read from the log and
  // not from the recorder.
  EXPECT_EQ(windowKeyOf(recorder.run(installer, loop)), "failed");
  const std::string cause = loggedCause(::testing::internal::GetCapturedStderr(), "failed");
  EXPECT_NE(cause.find(row.cause), std::string::npos) << cause;
  EXPECT_FALSE(cause.empty()) << "a failure line without its cause";
  RecordProperty("cause", cause);
  // Zero requests for the manifest show that the refusal came before HTTP, not from an answer the
  // server gave.
  EXPECT_EQ(server.requestCount(manifestPath()), 0u);
  EXPECT_EQ(MacInstallerTestAccess::workingDirectory(installer), std::nullopt);
  EXPECT_EQ(stagingDirectories(world.applications()), std::vector<fs::path>{});
  EXPECT_TRUE(installationLockIsFree(world.applications()));
  EXPECT_FALSE(fs::exists(world.destination()));
}

// The first four rows speak https with one thing wrong in the certificate; the last has the
// world's usual credentials and changes only the scheme.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedServer,
    ::testing::Values(TlsCase{"untrustedAuthority",
                              [](const ReleaseWorld& world) {
                                // A second authority with its own folder inside the world's, so
                                // the signer differs from world.authority().
                                const TestCertificateAuthority stranger(world.folder() / "stranger",
                                                                        "Unknown CA");
                                return stranger.issueServerCertificate();
                              },
                              "https", "certificate"},
                      TlsCase{"wrongHost",
                              [](const ReleaseWorld& world) {
                                return world.authority().issueServerCertificate({"other.example"},
                                                                                "other");
                              },
                              "https", "certificate"},
                      TlsCase{"expired",
                              [](const ReleaseWorld& world) {
                                // The names fit the origin, leaving the dates as the only reason
                                // to refuse: from -172800 to -86400 seconds, a period that ended a
                                // day ago.
                                return world.authority().issueServerCertificate(
                                    {"localhost", "127.0.0.1"}, "expired", {-2 * day, -day});
                              },
                              "https", "certificate"},
                      TlsCase{"notYetValid",
                              [](const ReleaseWorld& world) {
                                // The mirror image of the expired row: valid from 86400 to 172800
                                // seconds ahead.
                                return world.authority().issueServerCertificate(
                                    {"localhost", "127.0.0.1"}, "early", {day, 2 * day});
                              },
                              "https", "certificate"},
                      TlsCase{"plainHttp",
                              [](const ReleaseWorld& world) { return world.credentials(); }, "http",
                              "http"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace corvane::testing
