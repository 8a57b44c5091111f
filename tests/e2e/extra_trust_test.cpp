// An installer built with an extra TLS trust file (CORVANE_EXTRA_TRUST_FILE) that is missing on
// the machine: the attempt fails naming the file, before any request, rather than as a network
// failure of every request.
#include <gtest/gtest.h>

#include <string>

#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/plain_main_loop.h"
#include "tests/e2e/attempt_recorder.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/release_server/served_paths.h"

namespace corvane::testing {
namespace {

TEST(ExtraTrustFile, AMissingOneIsNamedAndNothingIsAsked) {
  ReleaseWorld world;
  HttpsTestServer server(world.credentials());
  world.publishOn(server, "2.0.0");
  PlainMainLoop loop;
  InstallerEnvironment environment = world.environment(loop, server.origin());
  const std::string missing = (world.folder() / "opt/corvane-installer/extra-trust.pem").string();
  environment.settings.extraTrustFile = missing;
  MacInstaller installer(*Url::parse(server.origin()), std::move(environment));
  AttemptRecorder recorder;
  const auto error = recorder.run(installer, loop);
  EXPECT_EQ(windowKeyOf(error), "failed");
  EXPECT_NE(describeCause(error).find("the extra TLS trust file this installer was built with, " +
                                      missing + ", is missing"),
            std::string::npos)
      << describeCause(error);
  EXPECT_EQ(server.requestCount(manifestPath()), 0u);
  EXPECT_EQ(bundleVersion(world.destination()).value_or("none"), "none");
}

// The same world with the file in place installs: the check is the file, not the network.
TEST(ExtraTrustFile, InPlaceItIsUsed) {
  ReleaseWorld world;
  HttpsTestServer server(world.credentials());
  world.publishOn(server, "2.0.0");
  PlainMainLoop loop;
  InstallerEnvironment environment = world.environment(loop, server.origin());
  ASSERT_FALSE(environment.settings.extraTrustFile.empty());
  MacInstaller installer(*Url::parse(server.origin()), std::move(environment));
  AttemptRecorder recorder;
  const auto error = recorder.run(installer, loop);
  EXPECT_EQ(error, nullptr) << describeCause(error);
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
}

}  // namespace
}  // namespace corvane::testing
