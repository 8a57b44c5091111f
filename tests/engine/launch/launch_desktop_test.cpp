/*
 * Tests launchDesktop, which opens the installed bundle, checks the process that came up and looks
 * at it again after a settling wait. The fixture's launch() makes the call on the installer's
 * actor while the test thread runs the main loop, and returns any exception as a value. One group
 * of tests starts real copies of sample apps. The other replaces
 * environment.system.openApplication with a function that returns a ScriptedApplication, which
 * must be done before launch() because the installer is built from that environment there.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/installer.h"
#include "engine/launch/launch_desktop.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "foundation/plain_main_loop.h"
#include "platform/apps/running_application.h"
#include "tests/support/apps/sample_apps.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/process/restored_environment.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TemporaryDirectory;
using testing::TestApp;

// Spelled out here instead of taken from the launcher, so a changed spelling there makes the test
// fail.
constexpr std::string_view previewArgument = "--corvane-preview-first-launch";

class LaunchDesktop : public ::testing::Test {
 protected:
  // The sample app draws offscreen here; the launcher hands it this process's environment. Set
  // before the installer starts its thread.
  const testing::RestoredEnvironmentVariable offscreen{"QT_QPA_PLATFORM", "offscreen"};
  // The body runs before the members are destroyed, so the started apps are stopped while their
  // folder still exists.
  ~LaunchDesktop() override { testing::stopProcessesBelow(root.path()); }

  // Runs launchDesktop on the actor, as the pipeline does, while this thread runs the main loop.
  std::exception_ptr launch(const fs::path& bundle, bool fromPreview) {
    MacInstaller installer(testing::productionOrigin(environment), environment);
    // The call needs a thread of its own. It does not return until the actor is done, and the
    // launch needs work done on the main thread, so calling it from here would leave nobody to run
    // the main loop.
    auto result = std::async(std::launch::async, [&]() -> std::exception_ptr {
      try {
        installer.onActor([&] {
          launchDesktop(bundle, fromPreview, *installer.environment().mainThread,
                        installer.environment().system);
        });
        return nullptr;
      } catch (...) {
        // Carrying the exception across the threads as a pointer keeps its type, which outcomeOf
        // needs to name the outcome.
        return std::current_exception();
      }
    });
    const bool finished =
        mainLoop.runUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 120s);
    EXPECT_TRUE(finished) << "the launch never finished";
    // A null pointer stands for a launch that succeeded.
    return result.get();
  }

  TemporaryDirectory root;
  PlainMainLoop mainLoop;
  // Built from the folder and the main loop, so it has to be declared after both.
  InstallerEnvironment environment = testing::makeTestEnvironment(root, mainLoop);
  const fs::path installed = root / "Applications/Corvane.app";
};

TEST_F(LaunchDesktop, ProductionStartsWithoutArgumentsAndPreviewWithTheFirstLaunchFlag) {
  for (const bool fromPreview : {false, true}) {
    testing::copyApp(TestApp::recordsArguments, installed, testing::uniqueIdentifier("launch"));
    EXPECT_EQ(launch(installed, fromPreview), nullptr) << fromPreview;
    // The app writes this file beside its bundle once it runs, which can be after launch() has
    // returned, so the test waits for it.
    const auto arguments = testing::waitForLines(root / "Applications/Corvane.app.arguments");
    ASSERT_TRUE(arguments);
    // A production start still has to produce the file, but with no lines in it.
    EXPECT_EQ(*arguments, fromPreview ? std::vector<std::string>{std::string(previewArgument)}
                                      : std::vector<std::string>{});
    testing::stopProcessesBelow(root.path());
    fs::remove_all(installed);
    // Removed so that the second round cannot read the arguments recorded in the first.
    fs::remove(root / "Applications/Corvane.app.arguments");
  }
}

TEST_F(LaunchDesktop, AnAppThatEndsAtOnceIsNotLaunched) {
  testing::copyApp(TestApp::exitsAtOnce, installed, testing::uniqueIdentifier("launch"));
  // Opening the app works here; it is the later look at the process that makes the launch fail.
  EXPECT_EQ(testing::outcomeOf(launch(installed, false)), "failed");
}

TEST_F(LaunchDesktop, ALinkToTheInstalledBundleIsAccepted) {
  const auto real = root / "Volumes/Disk/Corvane.app";
  testing::copyApp(TestApp::window, real, testing::uniqueIdentifier("launch"));
  // The expected path is a link and the app really lies elsewhere, so the comparison of bundles
  // has to see through links.
  fs::create_directory_symlink(real, installed);
  EXPECT_EQ(launch(installed, false), nullptr);
}

TEST_F(LaunchDesktop, AProcessOfABundleElsewhereIsRefused) {
  // The installed bundle's executable is a link into another copy, so the process that comes up
  // belongs to that copy.
  const auto elsewhere = root / "elsewhere/Corvane.app";
  testing::copyApp(TestApp::window, elsewhere, testing::uniqueIdentifier("launch"));
  testing::copyApp(TestApp::window, installed, testing::uniqueIdentifier("launch"));
  fs::remove(installed / "Contents/MacOS/Corvane");
  fs::create_symlink(elsewhere / "Contents/MacOS/Corvane", installed / "Contents/MacOS/Corvane");
  EXPECT_EQ(testing::outcomeOf(launch(installed, false)), "failed");
}

TEST_F(LaunchDesktop, TheLaunchersRefusalPassesUnchanged) {
  // No bundle was installed, so opening fails with ENOENT. That error must arrive as it is and not
  // be turned into the general `failed`.
  EXPECT_EQ(testing::outcomeOf(launch(installed, false)), "launch:" + std::to_string(ENOENT));
}

// A running application whose answers the test decides; it notes which thread asks.
class ScriptedApplication final : public platform::RunningApplication {
 public:
  // `terminated` lists the answers in order and must hold at least one, since the last index is
  // computed as its size minus one.
  ScriptedApplication(MainThread& main, pid_t process, std::vector<bool> terminated,
                      std::optional<fs::path> bundle)
      : main_(main),
        process_(process),
        terminated_(std::move(terminated)),
        bundle_(std::move(bundle)) {}

  pid_t processIdentifier() const override {
    note("processIdentifier");
    return process_;
  }
  bool isTerminated() const override {
    // Must come before the lock below: note() takes the same mutex, and locking it twice on one
    // thread would hang.
    note("isTerminated");
    std::lock_guard lock(mutex_);
    // The last answer repeats once the list is used up. With {false, true} the first question gets
    // false and later ones true; with {false} the answer stays false.
    const std::size_t index = std::min(askedTerminated_++, terminated_.size() - 1);
    return terminated_[index];
  }
  std::optional<fs::path> bundleURL() const override {
    note("bundleURL");
    return bundle_;
  }

  std::vector<std::string> questions() const {
    std::lock_guard lock(mutex_);
    return questions_;
  }
  bool allOnMainThread() const { return allOnMain_; }

 private:
  void note(const std::string& question) const {
    // One question from another thread turns this false, and later questions from the main thread
    // do not set it back.
    allOnMain_ = allOnMain_ && main_.isCurrent();
    std::lock_guard lock(mutex_);
    questions_.push_back(question);
  }

  MainThread& main_;
  const pid_t process_;
  const std::vector<bool> terminated_;
  const std::optional<fs::path> bundle_;
  // The overridden methods are const but still have to record that they were asked, so the
  // recording members are mutable.
  mutable std::mutex mutex_;
  mutable std::size_t askedTerminated_ = 0;
  mutable std::vector<std::string> questions_;
  mutable std::atomic<bool> allOnMain_{true};
};

TEST_F(LaunchDesktop, ChecksTheStartedProcessInOrder) {
  fs::create_directories(installed);
  fs::create_directory_symlink(installed, root / "Link.app");
  struct Case {
    const char* what;
    pid_t process;
    std::vector<bool> terminated;
    std::optional<fs::path> bundle;
    bool launched;
    std::vector<std::string> questions;
  };
  // The second isTerminated is asked after the settling wait, to catch an app that starts and then
  // ends.
  const std::vector<std::string> all{"processIdentifier", "isTerminated", "bundleURL",
                                     "isTerminated"};
  // The expected questions show where the checks stop. A process number of zero or less ends them
  // after one question, and a missing or different bundle ends them before the wait. Links and
  // dots in a path are resolved, but a difference in upper and lower case counts as another
  // bundle.
  const Case cases[] = {
      {"running and staying", 4242, {false, false}, installed, true, all},
      {"reported through a link", 4242, {false, false}, root / "Link.app", true, all},
      {"a path with dots",
       4242,
       {false, false},
       root / "Applications/../Applications/Corvane.app",
       true,
       all},
      {"no process", 0, {false}, installed, false, {"processIdentifier"}},
      {"negative process", -1, {false}, installed, false, {"processIdentifier"}},
      {"already ended", 4242, {true}, installed, false, {"processIdentifier", "isTerminated"}},
      {"no bundle",
       4242,
       {false},
       std::nullopt,
       false,
       {"processIdentifier", "isTerminated", "bundleURL"}},
      {"another bundle",
       4242,
       {false},
       root / "Other.app",
       false,
       {"processIdentifier", "isTerminated", "bundleURL"}},
      {"another case",
       4242,
       {false},
       root / "applications/corvane.app",
       false,
       {"processIdentifier", "isTerminated", "bundleURL"}},
      {"ends while settling", 4242, {false, true}, installed, false, all},
  };
  for (const auto& test : cases) {
    std::shared_ptr<ScriptedApplication> application;
    // The placeholder differs from the expected empty list, so a launcher that was not called
    // cannot pass for one called without arguments.
    std::vector<std::string> arguments{"unset"};
    bool openedOnMain = false;
    std::chrono::steady_clock::time_point opened;
    // The function refers to this round's local variables. That works because launch() finishes
    // within the round and the next round installs a new function.
    environment.system.openApplication = [&](const fs::path& bundle,
                                             const std::vector<std::string>& given) {
      openedOnMain = mainLoop.isCurrent();
      // Timing starts at the opening, so setting up the installer does not count towards the two
      // seconds.
      opened = std::chrono::steady_clock::now();
      EXPECT_EQ(bundle, installed);
      arguments = given;
      // Shared with the launcher, so the recorded questions can still be read after launch()
      // returns.
      application = std::make_shared<ScriptedApplication>(mainLoop, test.process, test.terminated,
                                                          test.bundle);
      return application;
    };
    const auto error = launch(installed, false);
    const auto finished = std::chrono::steady_clock::now();
    if (test.launched) {
      EXPECT_EQ(testing::outcomeOf(error), "ok") << test.what;
      // The settling wait lasts its full length before the last look.
      EXPECT_GE(finished - opened, 2s) << test.what;
    } else {
      EXPECT_EQ(testing::outcomeOf(error), "failed") << test.what;
    }
    ASSERT_TRUE(application) << test.what;
    EXPECT_TRUE(openedOnMain) << test.what;
    EXPECT_TRUE(application->allOnMainThread()) << test.what;
    EXPECT_EQ(arguments, std::vector<std::string>{}) << test.what;
    EXPECT_EQ(application->questions(), test.questions) << test.what;
  }
}

TEST_F(LaunchDesktop, TheMainThreadKeepsWorkingDuringTheSettlingWait) {
  fs::create_directories(installed);
  std::atomic<int> ranWhileWaiting{0};
  std::atomic<bool> launchDone{false};
  std::thread poster;
  environment.system.openApplication = [&](const fs::path&, const std::vector<std::string>&) {
    // From another thread, work posted during the wait must run before the wait ends.
    poster = std::thread([&] {
      // Five tasks, 50 ms apart, take about 250 ms to post, well within the settling wait of two
      // seconds.
      for (int index = 0; index < 5; ++index) {
        mainLoop.post([&] {
          // launchDone is set after launch() has returned, so a task that runs later than that is
          // not counted.
          if (!launchDone) {
            ++ranWhileWaiting;
          }
        });
        std::this_thread::sleep_for(50ms);
      }
    });
    // The single false answers both the first look and the one after the wait.
    return std::make_shared<ScriptedApplication>(mainLoop, 7, std::vector<bool>{false}, installed);
  };
  EXPECT_EQ(launch(installed, true), nullptr);
  launchDone = true;
  ASSERT_TRUE(poster.joinable());
  // The thread uses local variables of this test by reference, so it has to end before they go out
  // of scope.
  poster.join();
  EXPECT_EQ(ranWhileWaiting, 5);
}

}  // namespace
}  // namespace corvane
