/*
 * Starts copies of the probe application from a temporary folder and checks what the new process
 * inherits, what its handle reports and which error a refused launch carries. The probe writes
 * what it sees to a file beside its bundle; the tests wait for that file or poll, because the
 * application runs on its own. Whether a child was collected is judged by /proc, where a zombie
 * would still have an entry.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "foundation/errors.h"
#include "platform/apps/application_launcher.h"
#include "platform/files/unique_fd.h"
#include "tests/support/apps/sample_apps.h"
#include "tests/support/polling/eventually.h"
#include "tests/support/process/restored_environment.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::TemporaryDirectory;
using testing::TestApp;

class Launcher : public ::testing::Test {
 protected:
  // The destructor body runs before the members are destroyed, so processes started from the
  // folder are stopped while the folder object still exists.
  ~Launcher() override { testing::stopProcessesBelow(folder.path()); }
  TemporaryDirectory folder;
};

TEST_F(Launcher, StartsTheExecutableDetachedWithArgumentsAndTheInstallersEnvironment) {
  const auto bundle = folder / "Applications/Probe.app";
  testing::copyApp(TestApp::probe, bundle);
  const testing::RestoredEnvironmentVariable mark("CORVANE_PROBE_MARK", "from the installer");
  // Neither a descriptor opened without close-on-exec nor the launching thread's signal mask or
  // ignored signals may reach the application.
  UniqueFd leaked(::open("/dev/zero", O_RDONLY));
  ASSERT_TRUE(leaked);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigset_t previous;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previousHangUp {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previousHangUp), 0);

  // The empty third argument must arrive as an argument of its own, which is why the expected
  // report has a line that ends right after "argument ".
  const auto application = openApplication(bundle, {"--first", "two words", ""});
  // The mask and the SIGHUP action go back before the assertions below, since a failing ASSERT
  // would leave the test with the changed state still in force for later tests.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::sigaction(SIGHUP, &previousHangUp, nullptr);

  const auto report = testing::waitForLines(folder / "Applications/Probe.app.probe");
  ASSERT_TRUE(report);
  // The whole report is compared, so an extra line for the leaked /dev/zero descriptor would fail
  // as surely as a blocked SIGTERM or an ignored SIGHUP in the two masks.
  const std::vector<std::string> expected{
      "argument --first",        "argument two words",     "argument ",
      "mark from the installer", "descriptor 0 /dev/null", "descriptor 1 /dev/null",
      "descriptor 2 /dev/null",  "session-leader yes",     "blocked 00000000",
      "ignored 00000000",
  };
  EXPECT_EQ(*report, expected);
  EXPECT_GT(application->processIdentifier(), 0);
  EXPECT_FALSE(application->isTerminated());
  EXPECT_EQ(application->bundleURL(), fs::canonical(bundle));
}

TEST_F(Launcher, HandleReportsTheEndAndCollectsTheChild) {
  const auto bundle = folder / "Probe.app";
  testing::copyApp(TestApp::probe, bundle);
  const auto application = openApplication(bundle, {"--exit"});
  // Read while the handle is new, to check later that the number stays the same after the process
  // has ended and been collected.
  const pid_t process = application->processIdentifier();
  ASSERT_TRUE(eventually([&] { return application->isTerminated(); }));
  // Collected at once: no zombie stays behind, and the bundle is no longer reported.
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(process)));
  EXPECT_EQ(application->bundleURL(), std::nullopt);
  EXPECT_EQ(application->processIdentifier(), process);
}

TEST_F(Launcher, AChildThatOutlivesItsHandleIsStillCollected) {
  const auto bundle = folder / "Probe.app";
  testing::copyApp(TestApp::probe, bundle);
  pid_t process = 0;
  {
    // The inner scope destroys the handle while the application is still running.
    const auto application = openApplication(bundle, {});
    process = application->processIdentifier();
    // The report proves that the application really got going before its handle goes away.
    ASSERT_TRUE(testing::waitForLines(folder / "Probe.app.probe"));
  }
  EXPECT_TRUE(testing::processIsAlive(process));
  ASSERT_EQ(::kill(process, SIGKILL), 0);
  // SIGKILL alone leaves a zombie with a /proc entry. The entry disappears once the parent has
  // waited for the child, so this holds only if collecting does not depend on the handle.
  EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(process)); }));
}

TEST_F(Launcher, ThroughALinkTheRealBundleIsReported) {
  const auto bundle = folder / "real/Probe.app";
  testing::copyApp(TestApp::probe, bundle);
  fs::create_directory_symlink(bundle, folder / "Linked.app");
  const auto application = openApplication(folder / "Linked.app", {});
  EXPECT_EQ(application->bundleURL(), fs::canonical(bundle));
}

TEST_F(Launcher, RefusalsAreLaunchErrors) {
  testing::copyApp(TestApp::probe, folder / "NoExecutableKey.app");
  // This list replaces the copied one and has no CFBundleExecutable, so the executable is on disk
  // but nothing names it.
  testing::writeFile(folder / "NoExecutableKey.app/Contents/Info.plist",
                     "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                     "<key>CFBundleIdentifier</key><string>x</string></dict></plist>");
  testing::copyApp(TestApp::probe, folder / "Missing.app");
  fs::remove(folder / "Missing.app/Contents/MacOS/Probe");
  testing::copyApp(TestApp::probe, folder / "NotExecutable.app");
  // fs::permissions replaces the whole mode by default, which leaves 0400 and no execute bit.
  fs::permissions(folder / "NotExecutable.app/Contents/MacOS/Probe", fs::perms::owner_read);
  fs::create_directories(folder / "Empty.app");

  struct Case {
    const char* bundle;
    int errorNumber;
  };
  // Root may run a file without execute bits for its owner only if some bit is set: none is.
  const Case cases[] = {
      {"Empty.app", ENOENT},   {"Nothing.app", ENOENT},       {"NoExecutableKey.app", ENOEXEC},
      {"Missing.app", ENOENT}, {"NotExecutable.app", EACCES},
  };
  for (const auto& test : cases) {
    try {
      openApplication(folder / test.bundle, {});
      // Reached only when no exception was thrown. An exception other than LaunchError is not
      // caught here and fails the test.
      ADD_FAILURE() << test.bundle << " started";
    } catch (const LaunchError& error) {
      EXPECT_EQ(error.errorNumber(), test.errorNumber) << test.bundle;
    }
  }
}

}  // namespace
}  // namespace corvane::platform
