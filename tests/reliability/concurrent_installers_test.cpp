// Installers side by side: two at once on one applications folder, and another user's running
// copy of the app, which must not stop this user's installation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/apps/process_bundle.h"
#include "tests/e2e/headless_process.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/apps/other_users_copy.h"
#include "tests/support/apps/sample_apps.h"
#include "tests/support/polling/eventually.h"
#include "tests/support/process/child_process.h"
#include "tests/support/release_server/release_server.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

std::string resultOf(const HeadlessProcess& process) {
  const auto lines = process.lines();
  return lines.empty() ? "no output" : lines.back();
}

TEST(ConcurrentInstallers, TwoAtOnceOnOneFolderLeaveOneInstallation) {
  ReleaseWorld world;
  ReleaseServer server(world.tree(), world.credentials());
  world.publish("2.0.0", server.origin());
  world.installPrevious("1.0.0");
  const HeadlessRun run{world.headlessArguments(server.origin()), world.temporary(), std::nullopt};

  HeadlessProcess first(run);
  HeadlessProcess second(run);
  const int firstStatus = first.wait();
  const int secondStatus = second.wait();
  std::vector<std::string> results = {resultOf(first), resultOf(second)};
  std::sort(results.begin(), results.end());
  stopProcessesBelow(world.folder().path());

  // One of them installs. The other stops at the lock, or at the app the first one launched, or
  // (if it came late enough) installs again over the first.
  EXPECT_TRUE(firstStatus == 0 || secondStatus == 0) << results[0] << " / " << results[1];
  EXPECT_TRUE(results == (std::vector<std::string>{"result failed", "result ok"}) ||
              results == (std::vector<std::string>{"result closeApp", "result ok"}) ||
              results == (std::vector<std::string>{"result ok", "result ok"}))
      << results[0] << " / " << results[1] << "\n"
      << first.errorOutput() << second.errorOutput();
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
  EXPECT_EQ(stagingDirectories(world.applications()), std::vector<fs::path>{});
  EXPECT_EQ(installerItems(world.temporary()), std::vector<fs::path>{});
  EXPECT_TRUE(installationLockIsFree(world.applications()));
}

TEST(ConcurrentInstallers, AnotherUsersRunningCopyDoesNotBlock) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a copy of the app as uid 65534";
  }
  ReleaseWorld world;
  ReleaseServer server(world.tree(), world.credentials());
  world.publish("2.0.0", server.origin());
  world.installPrevious("1.0.0");
  // The other user reaches its copy through the world's folder.
  ASSERT_EQ(::chmod(world.folder().path().c_str(), 0755), 0);
  const fs::path theirs = world.folder() / "theirs/Corvane.app";
  copyApp(TestApp::window, theirs);
  const OtherUsersCopy running(theirs);
  ASSERT_TRUE(running.started()) << "the other user's copy did not start";

  HeadlessProcess installer(
      {world.headlessArguments(server.origin()), world.temporary(), std::nullopt});
  const int status = installer.wait();
  EXPECT_EQ(status, 0) << resultOf(installer) << "\n" << installer.errorOutput();
  EXPECT_EQ(resultOf(installer), "result ok");
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
  stopProcessesBelow(world.applications());
}

}  // namespace
}  // namespace corvane::testing
