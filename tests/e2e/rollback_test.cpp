// A rollback that fails: the launch of the new app fails, and putting the previous app back is
// refused because its copy is no longer where the exchange left it. The attempt fails with the
// rollback's error, keeps the staging directory, and the log says where it is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/plain_main_loop.h"
#include "tests/e2e/attempt_recorder.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/apps/sample_apps.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/release_server/release_server.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FailedRollback, KeepsTheStagingDirectoryAndLogsItsPath) {
  ReleaseWorld world;
  ReleaseServer server(world.tree(), world.credentials());
  world.installPrevious("1.0.0");
  // The new app ends at once, so the launch fails after its two seconds of settling.
  world.publish("2.0.0", server.origin(), TestApp::exitsAtOnce);
  PlainMainLoop loop;
  MacInstaller installer(*Url::parse(server.origin()), world.environment(loop, server.origin()));

  // Once the exchange has put the new app in place, the previous one is taken out of the
  // staging directory, so that the exchange back fails.
  const fs::path movedAway = world.folder() / "moved-away.app";
  std::atomic<bool> stop{false};
  std::thread saboteur([&] {
    while (!stop) {
      const auto staging = stagingDirectories(world.applications());
      if (bundleVersion(world.destination()) == "2.0.0" && staging.size() == 1 &&
          bundleVersion(staging.front() / "Corvane.app") == "1.0.0") {
        fs::rename(staging.front() / "Corvane.app", movedAway);
        return;
      }
      std::this_thread::sleep_for(2ms);
    }
  });

  ::testing::internal::CaptureStderr();
  AttemptRecorder recorder;
  const std::exception_ptr error = recorder.run(installer, loop);
  const std::string log = ::testing::internal::GetCapturedStderr();
  stop = true;
  saboteur.join();

  ASSERT_TRUE(fs::exists(movedAway)) << "the exchange was not seen in time";
  EXPECT_EQ(outcomeOf(error), "failed") << describeError(error);
  const auto staging = stagingDirectories(world.applications());
  ASSERT_EQ(staging.size(), 1u) << "the staging directory was not kept";
  EXPECT_NE(log.find("Corvane installer: rollbackFailed: the previous app could not be put back; "
                     "it is kept in " +
                     staging.front().string()),
            std::string::npos)
      << log;
  // The attempt's own line names both failures: the launch's, then the rollback's.
  const std::string cause = loggedCause(log, "failed");
  EXPECT_EQ(cause.rfind("launch: ", 0), 0u) << cause;
  const std::size_t rollback = cause.find("; rollback: ");
  ASSERT_NE(rollback, std::string::npos) << cause;
  EXPECT_NE(cause.find(staging.front().string(), rollback), std::string::npos) << cause;
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
}

}  // namespace
}  // namespace corvane::testing
