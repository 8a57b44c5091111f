// The attempt's checks before anything is downloaded: the system, the processor, a running copy,
// the applications folder and its lock, and the manifest request's failures. Each must leave the
// applications folder as it found it and release what it took.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "foundation/plain_main_loop.h"
#include "platform/files/unique_fd.h"
#include "platform/url/url_loading_error.h"
#include "tests/support/engine/installer_test_access.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/https/local_https_site.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/process/child_process.h"

namespace corvane {
namespace {

// The error is what the completion callback received and stays null until then; phases holds every
// progress report in order, repeats included.
struct AttemptResult {
  std::exception_ptr error;
  std::vector<InstallerProgress::Phase> phases;

  std::string outcome() const { return testing::outcomeOf(error); }
};

// Runs one attempt with the main loop turning on this thread.
AttemptResult runAttempt(MacInstaller& installer, PlainMainLoop& mainLoop,
                         std::stop_token cancellation = {}) {
  // The callbacks and this function share result under the mutex. The completion callback sets
  // done last and while holding the lock, so once done is seen, the lock taken before the return
  // waits until the callback has finished with result.
  std::mutex mutex;
  AttemptResult result;
  std::atomic<bool> done{false};
  installer.enqueueInstall(
      [&](const InstallerProgress& progress) {
        std::lock_guard lock(mutex);
        result.phases.push_back(progress.phase);
      },
      std::move(cancellation),
      [&](std::exception_ptr error) {
        std::lock_guard lock(mutex);
        result.error = error;
        done = true;
      });
  // EXPECT is used because ASSERT works only in functions returning void. If the loop gives up
  // first, the test is marked as failed and the result returned is incomplete.
  EXPECT_TRUE(mainLoop.runUntil([&] { return done.load(); }));
  std::lock_guard lock(mutex);
  return result;
}

// What the folder holds besides the installation lock's file, which stays.
std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename() != ".corvane-install.lock") {
      names.push_back(entry.path().filename().string());
    }
  }
  // A directory is listed in no defined order; sorting lets tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

// The installation lock's file, opened as another installer would; made when missing.
platform::UniqueFd openLockFile(const std::filesystem::path& folder) {
  // With O_NOFOLLOW the open fails if the name is a symbolic link. The mode 0600 counts only when
  // this call creates the file.
  return platform::UniqueFd(::open((folder / ".corvane-install.lock").c_str(),
                                   O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// An flock lock belongs to one opening of the file, so this fresh opening conflicts with a lock
// held elsewhere, even in the same process. LOCK_NB answers at once instead of waiting. The probe
// may create the lock file, which entries() leaves out.
bool canLock(const std::filesystem::path& folder) {
  const platform::UniqueFd descriptor = openLockFile(folder);
  return descriptor && ::flock(descriptor.get(), LOCK_EX | LOCK_NB) == 0;
}

// Points an installer at a local HTTPS site and replaces the kernel and running-copy probes with
// ones that pass. A test then breaks one condition, runs an attempt, and looks at the outcome, the
// applications folder, the lock and the number of manifest requests.
class PipelineChecks : public ::testing::Test {
 protected:
  PipelineChecks() : environment_(testing::makeTestEnvironment(root_, mainLoop_)) {
    environment_.settings.productionOrigin = site_.server().origin();
    environment_.settings.storageBaseUrl = site_.server().origin();
    environment_.settings.extraTrustFile = site_.authority().certificateFile();
    // The probe reads runningCopies_ when it is called, so copies of the environment follow later
    // changes too. Every identifier but the desktop app's counts as not running.
    environment_.system.countRunningApplications = [this](std::string_view identifier,
                                                          const std::filesystem::path&) {
      return identifier == desktopAppIdentifier ? runningCopies_.load() : std::size_t{0};
    };
    environment_.system.kernelRelease = [] { return KernelRelease{6, 1, 0}; };
  }

  MacInstaller makeInstaller() {
    return MacInstaller(*Url::parse(site_.server().origin()), environment_);
  }
  std::filesystem::path applications() const { return environment_.settings.applicationsFolder; }
  // The path asked for depends on the processor the attempt finds, so both are added up: 0 means
  // no request for either.
  std::size_t manifestRequests() {
    return site_.server().requestCount("/api/desktop/install/v2/mac/x64") +
           site_.server().requestCount("/api/desktop/install/v2/mac/arm64");
  }

  // The order of these members matters: environment_ is built from root_ and mainLoop_, which must
  // exist before it and are destroyed after it.
  testing::TemporaryDirectory root_;
  testing::LocalHttpsSite site_;
  PlainMainLoop mainLoop_;
  InstallerEnvironment environment_;
  std::atomic<std::size_t> runningCopies_{0};
};

TEST_F(PipelineChecks, SystemAndProcessorChecksFailBeforeAnythingIsTouched) {
  // A null function leaves the fixture's probe in place, so each row breaks a single check. The
  // last row has two nulls because its running copy is set through runningCopies_.
  const struct {
    const char* name;
    std::function<std::optional<KernelRelease>()> kernel;
    TranslationFlagReader translation;
    std::string expected;
  } cases[] = {
      {"kernel below the minimum",
       [] {
         return KernelRelease{5, 2, 21};
       },
       nullptr, "unsupported"},
      {"kernel unreadable", [] { return std::optional<KernelRelease>(); }, nullptr, "unsupported"},
      {"translation flag unreadable", nullptr,
       [] {
         return TranslationFlagRead{std::nullopt, EPERM};
       },
       "unsupported"},
      {"app running", nullptr, nullptr, "closeApp"},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Changes go into a copy, so the next row starts again from probes that pass.
    InstallerEnvironment environment = environment_;
    if (testCase.kernel) {
      environment.system.kernelRelease = testCase.kernel;
    }
    if (testCase.translation) {
      environment.system.readTranslationFlag = testCase.translation;
    }
    // The counter belongs to the fixture and outlives the row, so it is set both ways each time.
    runningCopies_ = testCase.expected == "closeApp" ? 1 : 0;
    MacInstaller installer(*Url::parse(site_.server().origin()), environment);
    const AttemptResult result = runAttempt(installer, mainLoop_);
    EXPECT_EQ(result.outcome(), testCase.expected);
    // Exactly one report, of the checking phase, shows that the attempt got no further.
    EXPECT_EQ(result.phases, std::vector{InstallerProgress::Phase::checking});
    EXPECT_TRUE(entries(applications()).empty());
    EXPECT_EQ(manifestRequests(), 0u);
  }
}

TEST_F(PipelineChecks, AMissingApplicationsFolderIsMadeBeforeItIsLocked) {
  // This remove deletes only an empty folder and throws otherwise, so the test relies on the
  // environment starting with nothing in it.
  std::filesystem::remove(applications());
  MacInstaller installer = makeInstaller();
  // This site serves no manifest: the attempt goes past the lock, as far as the request.
  EXPECT_EQ(runAttempt(installer, mainLoop_).outcome(), "failed");
  EXPECT_TRUE(std::filesystem::is_directory(applications()));
  EXPECT_EQ(std::filesystem::status(applications()).permissions(), std::filesystem::perms(0755));
  EXPECT_TRUE(entries(applications()).empty()) << "the staging directory was left behind";
}

TEST_F(PipelineChecks, ApplicationsFolderThatCannotServeIsPermissionDenied) {
  const struct {
    const char* name;
    std::filesystem::path folder;
    std::function<void()> prepare;
  } cases[] = {
      {"a missing home", root_ / "no home/Applications", [] {}},
      {"a setting that found no home", "~/Applications", [] {}},
      // A link that leads to no folder.
      {"a link to nothing", root_ / "linked",
       [this] {
         std::filesystem::create_directories(root_ / "real");
         std::filesystem::create_directory_symlink(root_ / "real/missing", root_ / "linked");
       }},
      {"a file", root_ / "file", [this] { testing::writeFile(root_ / "file", "x"); }},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // The preparation runs just before its own attempt, so the link and the file do not exist
    // during earlier rows.
    testCase.prepare();
    InstallerEnvironment environment = environment_;
    environment.settings.applicationsFolder = testCase.folder;
    MacInstaller installer(*Url::parse(site_.server().origin()), environment);
    EXPECT_EQ(runAttempt(installer, mainLoop_).outcome(), "permissionDenied");
    EXPECT_EQ(manifestRequests(), 0u);
  }
  // A missing applications folder is made, but not the folder above it. The empty "real" folder
  // shows that the link's missing target was not made through the link either.
  EXPECT_FALSE(std::filesystem::exists(root_ / "no home"));
  EXPECT_TRUE(entries(root_ / "real").empty());
}

TEST_F(PipelineChecks, HeldLockFailsAndLeavesTheOtherAttemptAlone) {
  // This stands for the staging directory of an attempt still running, which a second attempt must
  // not clear away as a leftover.
  const auto otherStaging =
      applications() / ".corvane-install-00000000-0000-4000-8000-000000000000";
  std::filesystem::create_directory(otherStaging);
  const platform::UniqueFd other = openLockFile(applications());
  // The test holds the lock through its own opening of the file, so the installer is refused
  // although both run in one process.
  ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);

  MacInstaller installer = makeInstaller();
  EXPECT_EQ(runAttempt(installer, mainLoop_).outcome(), "failed");
  // The full comparison shows both that the other directory survived and that no second one was
  // left beside it.
  EXPECT_EQ(entries(applications()), std::vector<std::string>{otherStaging.filename().string()});
  EXPECT_EQ(manifestRequests(), 0u);
}

TEST_F(PipelineChecks, ManifestFailureRemovesStagingAndReleasesTheLock) {
  // The status 410 alone means outdated. With 503 it is the errorKey in the body that decides, and
  // a 500 with an empty object is an ordinary failure.
  const struct {
    testing::ServedResponse response;
    std::string expected;
  } cases[] = {
      {{.status = 410}, "outdated"},
      {{.status = 503, .body = R"({"errorKey":"INSTALLER_OUTDATED"})"}, "outdated"},
      {{.status = 500, .body = "{}"}, "failed"},
  };
  for (const auto& [response, expected] : cases) {
    site_.server().route("/api/desktop/install/v2/mac/x64", response);
    site_.server().route("/api/desktop/install/v2/mac/arm64", response);
    MacInstaller installer = makeInstaller();
    EXPECT_EQ(runAttempt(installer, mainLoop_).outcome(), expected);
    EXPECT_TRUE(entries(applications()).empty()) << "the staging directory stayed";
    EXPECT_TRUE(canLock(applications())) << "the lock stayed";
    // The installer object must let go as well: it keeps neither a working directory nor a
    // manifest from the failed attempt.
    EXPECT_FALSE(MacInstallerTestAccess::workingDirectory(installer));
    EXPECT_FALSE(MacInstallerTestAccess::previousManifest(installer));
  }
}

TEST_F(PipelineChecks, CancellationEndsAStalledManifestRequestAtOnce) {
  // The response stalls after 10 of its 100 bytes, so the request is under way but cannot complete
  // by itself.
  const testing::ServedResponse stalled{.body = std::string(100, ' '), .stallAfter = 10};
  site_.server().route("/api/desktop/install/v2/mac/x64", stalled);
  site_.server().route("/api/desktop/install/v2/mac/arm64", stalled);
  std::stop_source cancel;
  // The stop is requested only after the server has counted a request; earlier, it could end the
  // attempt before the request this test is about. It needs its own thread because runAttempt
  // keeps this one busy.
  std::thread canceller([&] {
    while (manifestRequests() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    cancel.request_stop();
  });
  MacInstaller installer = makeInstaller();
  // The session would wait 30 seconds for more data; the cancellation must not.
  const AttemptResult result = runAttempt(installer, mainLoop_, cancel.get_token());
  // The thread uses cancel and the site, so it must end before either is destroyed.
  canceller.join();
  // One shape for every cancellation, the manifest request's included.
  EXPECT_EQ(result.outcome(), "cancelled");
  EXPECT_TRUE(entries(applications()).empty());
  EXPECT_TRUE(canLock(applications()));
}

TEST(PipelinePermissions, UnwritableApplicationsFolderIsPermissionDenied) {
  // Everything the child needs is made inside it: forking is allowed only without threads.
  testing::TemporaryDirectory root;
  // The folder is made before the switch of user, so it belongs to the user running the tests and
  // not to the one running the attempt.
  std::filesystem::create_directory(root / "Applications");
  ::chmod(root.path().c_str(), 0755);
  ::chmod((root / "Applications").c_str(), 0755);
  const auto outcome = testing::runAsUnprivilegedUser([&] {
    PlainMainLoop mainLoop;
    InstallerEnvironment environment;
    try {
      environment = testing::makeTestEnvironment(root, mainLoop);
    } catch (const std::exception& error) {
      // A setup problem goes back as text, so the final comparison fails and shows the cause.
      return std::string("setup: ") + error.what();
    }
    // The folder belongs to root; this user may read it but not create the staging directory.
    environment.system.countRunningApplications =
        [](std::string_view, const std::filesystem::path&) { return std::size_t{0}; };
    environment.system.kernelRelease = [] { return KernelRelease{6, 1, 0}; };
    // No server is started for this address: the refusal has to come before any request.
    MacInstaller installer(*Url::parse("https://localhost"), environment);
    return runAttempt(installer, mainLoop).outcome();
  });
  if (!outcome.result) {
    GTEST_SKIP() << outcome.problem;
  }
  EXPECT_EQ(*outcome.result, "permissionDenied");
}

}  // namespace
}  // namespace corvane
