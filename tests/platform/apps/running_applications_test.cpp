/*
 * Starts real copies of a small sample app from a temporary folder and checks how many of them
 * countRunningApplications finds for an identifier and a destination path. Each test copies one or
 * more bundles, opens them, and compares the count while they run. The fixture shares the folder
 * and an identifier between these steps, and stops whatever still runs below the folder when the
 * test ends. Two tests also involve a second user and are skipped where that user cannot be used.
 */
#include "platform/apps/running_applications.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/apps/application_launcher.h"
#include "platform/apps/process_bundle.h"
#include "tests/support/apps/other_users_copy.h"
#include "tests/support/apps/sample_apps.h"
#include "tests/support/polling/eventually.h"
#include "tests/support/process/child_process.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::OtherUsersCopy;
using testing::TemporaryDirectory;
using testing::TestApp;

class RunningApplications : public ::testing::Test {
 protected:
  // The destructor's body runs before the members are destroyed, so folder still names a valid
  // path while the processes below it are stopped.
  ~RunningApplications() override { testing::stopProcessesBelow(folder.path()); }
  TemporaryDirectory folder;
  const std::string identifier = testing::uniqueIdentifier("count");
};

TEST_F(RunningApplications, CountsRunningCopiesByIdentifierAndNotEndedOnes) {
  testing::copyApp(TestApp::window, folder / "one/Corvane.app", identifier);
  testing::copyApp(TestApp::window, folder / "two/Corvane.app", identifier);
  testing::copyApp(TestApp::window, folder / "other/Corvane.app", testing::uniqueIdentifier("x"));
  EXPECT_EQ(countRunningApplications(identifier, folder / "Applications/Corvane.app"), 0u);

  const auto first = openApplication(folder / "one/Corvane.app", {});
  const auto second = openApplication(folder / "two/Corvane.app", {});
  const auto unrelated = openApplication(folder / "other/Corvane.app", {});
  // Both copies count although neither runs from the destination given: for this user's own copies
  // the identifier decides, not the place.
  EXPECT_EQ(countRunningApplications(identifier, folder / "Applications/Corvane.app"), 2u);
  // One character short of the real identifier, so a prefix match would show up here as 2.
  EXPECT_EQ(countRunningApplications(identifier.substr(0, identifier.size() - 1),
                                     folder / "Applications/Corvane.app"),
            0u);

  ASSERT_EQ(::kill(first->processIdentifier(), SIGKILL), 0);
  // kill only sends the signal; the process ends some time later, so the test polls before it
  // counts again.
  ASSERT_TRUE(eventually([&] { return first->isTerminated(); }));
  EXPECT_EQ(countRunningApplications(identifier, folder / "Applications/Corvane.app"), 1u);
}

TEST_F(RunningApplications, ACopyWhoseExecutableWasReplacedStillCounts) {
  const auto bundle = folder / "Corvane.app";
  testing::copyApp(TestApp::window, bundle, identifier);
  const auto application = openApplication(bundle, {});
  const auto executable = bundle / "Contents/MacOS/Corvane";
  // The kernel now names the running program "... (deleted)".
  fs::copy_file(executable, folder / "Corvane.new");
  // Renaming puts a new file at the path and leaves the running process with the old one, which no
  // longer has a name there.
  fs::rename(folder / "Corvane.new", executable);
  EXPECT_EQ(countRunningApplications(identifier, folder / "Applications/Corvane.app"), 1u);
  EXPECT_EQ(application->bundleURL(), fs::canonical(bundle));
}

TEST_F(RunningApplications, AnotherUsersCopyCountsOnlyInsideTheDestination) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to start a copy as uid 65534";
  }
  // The other user must be able to reach and run the copies.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const fs::path destination = folder / "Applications/Corvane.app";
  testing::copyApp(TestApp::window, folder / "theirs/Corvane.app", identifier);
  testing::copyApp(TestApp::window, destination, identifier);

  const OtherUsersCopy elsewhere(folder / "theirs/Corvane.app");
  ASSERT_TRUE(elsewhere.started());
  EXPECT_EQ(countRunningApplications(identifier, destination), 0u)
      << "another user's copy in a folder of their own stopped the installation";

  const OtherUsersCopy inside(destination);
  ASSERT_TRUE(inside.started());
  // The copy outside the destination is still running at this point, so a count of 1 rather than 2
  // shows that only the inner one is included.
  EXPECT_EQ(countRunningApplications(identifier, destination), 1u)
      << "a copy running from the bundle being replaced was not counted";
  // Written with a trailing separator or a detour, the destination is still the same bundle.
  EXPECT_EQ(countRunningApplications(identifier, folder / "theirs/../Applications/Corvane.app/"),
            1u);
}

// A home reached through a linked folder (/home a link to /data/home): the app runs from the
// folder the link leads to, as the kernel names it, and is still the destination's.
TEST_F(RunningApplications, ACopyRunningThroughALinkedFolderCounts) {
  const fs::path real = folder / "data/home";
  fs::create_directories(real);
  fs::create_directory_symlink(real, folder / "home");
  const fs::path linked = folder / "home/Applications/Corvane.app";
  testing::copyApp(TestApp::window, real / "Applications/Corvane.app", identifier);
  const auto application = openApplication(linked, {});
  // The same process is looked up through the link and through the real folder; both spellings
  // must lead to one bundle.
  EXPECT_EQ(countRunningApplications(identifier, linked), 1u);
  EXPECT_EQ(countRunningApplications(identifier, real / "Applications/Corvane.app"), 1u);
}

TEST_F(RunningApplications, ProcessesThisUserCannotInspectAreSkipped) {
  const auto bundle = folder / "Corvane.app";
  testing::copyApp(TestApp::window, bundle, identifier);
  const auto application = openApplication(bundle, {});
  // This count of 1 gives the later 0 its meaning: the app does run, and only the user asking
  // changes.
  ASSERT_EQ(countRunningApplications(identifier, folder / "Applications/Corvane.app"), 1u);
  const auto outcome = testing::runAsUnprivilegedUser([&] {
    return std::to_string(
        countRunningApplications(identifier, folder / "Applications/Corvane.app"));
  });
  // Without a result the count never ran as the other user, so the test is skipped rather than
  // failed.
  if (!outcome.result) {
    GTEST_SKIP() << outcome.problem;
  }
  EXPECT_EQ(*outcome.result, "0");
}

}  // namespace
}  // namespace corvane::platform
