// A rollback that fails: the launch of the new app fails, and putting the previous app back is
// refused because its copy is no longer where the exchange left it. The attempt fails with the
// rollback's error, keeps the staging directory under a name no sweep takes, and the log says
// where it is; later attempts leave it alone.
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

TEST(FailedRollback, KeepsTheStagingDirectoryAndLogsItsPathAndTheNextAttemptLeavesIt) {
  ReleaseWorld world;
  ReleaseServer server(world.tree(), world.credentials());
  world.installPrevious("1.0.0");
  // The new app ends at once, so the launch fails after its two seconds of settling.
  world.publish("2.0.0", server.origin(), TestApp::exitsAtOnce);
  PlainMainLoop loop;
  MacInstaller installer(*Url::parse(server.origin()), world.environment(loop, server.origin()));

  // Once the exchange has put the new app in place, the previous one is moved to another name
  // inside the staging directory, so that the exchange back fails with both copies still there.
  std::atomic<bool> stop{false};
  std::atomic<bool> moved{false};
  std::thread saboteur([&] {
    while (!stop) {
      const auto staging = stagingDirectories(world.applications());
      if (bundleVersion(world.destination()) == "2.0.0" && staging.size() == 1 &&
          bundleVersion(staging.front() / "Corvane.app") == "1.0.0") {
        fs::rename(staging.front() / "Corvane.app", staging.front() / "Previous.app");
        moved = true;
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

  ASSERT_TRUE(moved) << "the exchange was not seen in time";
  EXPECT_EQ(outcomeOf(error), "failed") << describeError(error);
  EXPECT_EQ(stagingDirectories(world.applications()), std::vector<fs::path>{});
  const auto kept = keptDirectories(world.applications());
  ASSERT_EQ(kept.size(), 1u) << "the staging directory was not kept";
  EXPECT_NE(log.find("Corvane installer: rollbackFailed: the previous app could not be put back; "
                     "it is kept in " +
                     kept.front().string()),
            std::string::npos)
      << log;
  // The attempt's own line names both failures: the launch's, then the rollback's.
  const std::string cause = loggedCause(log, "failed");
  EXPECT_EQ(cause.rfind("launch: ", 0), 0u) << cause;
  const std::size_t rollback = cause.find("; rollback: ");
  ASSERT_NE(rollback, std::string::npos) << cause;
  // The rollback refused the staging directory by the name it had before it was kept.
  EXPECT_NE(cause.find(world.applications().string() + "/.corvane-install-", rollback),
            std::string::npos)
      << cause;
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");

  // A release that runs: the next attempt replaces the copy that failed, and the previous app
  // stays where it was kept.
  world.publish("2.1.0", server.origin(), TestApp::window);
  const std::exception_ptr next = recorder.run(installer, loop);
  stopProcessesBelow(world.folder().path());
  EXPECT_EQ(outcomeOf(next), "ok") << describeError(next);
  EXPECT_EQ(bundleVersion(world.destination()), "2.1.0");
  EXPECT_EQ(keptDirectories(world.applications()), kept);
  EXPECT_EQ(bundleVersion(kept.front() / "Previous.app"), "1.0.0");
  EXPECT_EQ(stagingDirectories(world.applications()), std::vector<fs::path>{});
}

}  // namespace
}  // namespace corvane::testing
