// Cancelling an attempt at the points where the pipeline, the download and the digest check look
// for it: whatever the attempt held (staging directory, lock, a moved app) is given back, and what
// the next attempt can use (the working directory, resume data) stays.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/plain_main_loop.h"
#include "tests/e2e/attempt_recorder.h"
#include "tests/e2e/headless_process.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/engine/installer_test_access.h"
#include "tests/support/https/https_test_server.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/release_server/release_server.h"
#include "tests/support/release_server/served_paths.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using Phase = InstallerProgress::Phase;

// What every cancelled attempt must leave.
void expectAttemptResourcesReleased(const ReleaseWorld& world) {
  EXPECT_TRUE(stagingDirectories(world.applications()).empty());
  EXPECT_TRUE(installationLockIsFree(world.applications()));
}

// A release on the in-process server, whose archive answers each test scripts (a stall, cuts).
class StalledDownload : public ::testing::Test {
 protected:
  StalledDownload() : server(world.credentials()) {
    release = world.publish("2.0.0", server.origin());
    server.route(manifestPath(), ServedResponse{200, release.manifestJson});
    server.route(statementPath(release.manifestJson), ServedResponse{200, release.statement});
  }

  void serveArchive(std::vector<ServedResponse> responses) {
    server.route(archivePath("2.0.0"), std::move(responses));
  }
  ServedResponse stalled() const {
    ServedResponse response{200, readFile(release.archiveFile)};
    response.etag = "\"release-2.0.0\"";
    response.honourRange = true;
    response.stallAfter = response.body.size() / 2;
    return response;
  }

  ReleaseWorld world;
  HttpsTestServer server;
  release_tool::PublishedRelease release;
  PlainMainLoop loop;
  AttemptRecorder recorder;
};

TEST_F(StalledDownload, CancelDuringTheTransfer) {
  serveArchive({stalled()});
  MacInstaller installer(*Url::parse(server.origin()), world.environment(loop, server.origin()));
  std::stop_source cancel;
  // Once bytes have arrived: the transfer is under way and will wait for the rest.
  recorder.onProgress = [&cancel](const InstallerProgress& progress) {
    if (progress.phase == Phase::downloading && progress.percent && *progress.percent > 0) {
      cancel.request_stop();
    }
  };
  const auto error = recorder.run(installer, loop, cancel.get_token());
  ASSERT_EQ(outcomeOf(error), "cancelled");
  expectAttemptResourcesReleased(world);
  const auto workingDirectory = MacInstallerTestAccess::workingDirectory(installer);
  ASSERT_TRUE(workingDirectory);
  EXPECT_TRUE(fs::is_directory(*workingDirectory));
  EXPECT_TRUE(MacInstallerTestAccess::previousManifest(installer));
  // A transfer cancelled while it runs leaves no resume data: only what an earlier failure stored
  // survives a cancellation (the pause case below).
  EXPECT_FALSE(MacInstallerTestAccess::resumeData(installer));
  EXPECT_FALSE(fs::exists(world.destination()));
}

// Cancelled in the pause after two cuts: the resume data of the second cut stays for the next
// attempt, which continues from it.
TEST_F(StalledDownload, CancelDuringTheRetryPauseKeepsTheResumeData) {
  ServedResponse cut{200, readFile(release.archiveFile)};
  cut.etag = "\"release-2.0.0\"";
  cut.honourRange = true;
  cut.cutAfter = cut.body.size() / 4;
  ServedResponse whole = cut;
  whole.cutAfter.reset();
  serveArchive({cut, cut, whole});
  MacInstaller installer(*Url::parse(server.origin()), world.environment(loop, server.origin()));
  std::stop_source cancel;
  // The second cut is followed by a pause of two seconds; cancel well inside it. The server has
  // sent the second cut's bytes and closed the connection once its counters say so.
  std::function<void()> watch = [&] {
    if (server.requestCount(archivePath("2.0.0")) == 2 &&
        server.bytesServed(archivePath("2.0.0")) >= 2 * *cut.cutAfter) {
      loop.postAfter(std::chrono::milliseconds(700), [&cancel] { cancel.request_stop(); });
      return;
    }
    loop.postAfter(std::chrono::milliseconds(5), watch);
  };
  loop.post(watch);
  const auto error = recorder.run(installer, loop, cancel.get_token());
  ASSERT_EQ(outcomeOf(error), "cancelled");
  expectAttemptResourcesReleased(world);
  EXPECT_EQ(server.requestCount(archivePath("2.0.0")), 2u);
  EXPECT_TRUE(MacInstallerTestAccess::resumeData(installer)) << "the resume data was dropped";
  ASSERT_TRUE(MacInstallerTestAccess::workingDirectory(installer));

  const auto next = recorder.run(installer, loop);
  ASSERT_EQ(outcomeOf(next), "ok");
  const auto requests = server.requests(archivePath("2.0.0"));
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests.back().header("Range"));
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
}

class CancelledInstall : public ::testing::Test {
 protected:
  CancelledInstall()
      : server(world.tree(), world.credentials()),
        installer(*Url::parse(server.origin()), world.environment(loop, server.origin())) {}

  // Runs one attempt that cancels itself when `phase` is reported.
  std::exception_ptr cancelAt(Phase phase) {
    recorder.onProgress = [this, phase](const InstallerProgress& progress) {
      if (progress.phase == phase) {
        cancel.request_stop();
      }
    };
    return recorder.run(installer, loop, cancel.get_token());
  }

  ReleaseWorld world;
  ReleaseServer server;
  PlainMainLoop loop;
  MacInstaller installer;
  std::stop_source cancel;
  AttemptRecorder recorder;
};

TEST_F(CancelledInstall, DuringTheDigestCheck) {
  world.publish("2.0.0", server.origin());
  const auto error = cancelAt(Phase::verifying);
  ASSERT_EQ(outcomeOf(error), "cancelled");
  expectAttemptResourcesReleased(world);
  const auto workingDirectory = MacInstallerTestAccess::workingDirectory(installer);
  ASSERT_TRUE(workingDirectory);
  EXPECT_TRUE(fs::exists(*workingDirectory / "Corvane.zip"));
  EXPECT_TRUE(MacInstallerTestAccess::previousManifest(installer));
  EXPECT_FALSE(fs::exists(world.destination()));
}

TEST_F(CancelledInstall, RightAfterTheAppWasMovedPutsThePreviousAppBack) {
  world.installPrevious("1.0.0");
  world.publish("2.0.0", server.origin());
  const auto error = cancelAt(Phase::installing);
  ASSERT_EQ(outcomeOf(error), "cancelled");
  expectAttemptResourcesReleased(world);
  EXPECT_EQ(bundleVersion(world.destination()), "1.0.0");
  EXPECT_TRUE(processesRunningFrom(world.folder().path()).empty()) << "the new app was launched";
  const auto workingDirectory = MacInstallerTestAccess::workingDirectory(installer);
  ASSERT_TRUE(workingDirectory);
  EXPECT_TRUE(fs::exists(*workingDirectory / "Corvane.zip"));
}

// The headless driver's termination path: SIGTERM cancels the running attempt, which is awaited,
// and the working area is cleaned up before the process ends.
TEST_F(StalledDownload, HeadlessEndsCleanlyOnSigterm) {
  serveArchive({stalled()});
  HeadlessProcess process({world.headlessArguments(server.origin()), world.temporary(), {}});
  ASSERT_TRUE(process.waitForLine([](const std::string& line) {
    return line.rfind("downloading ", 0) == 0 && line != "downloading 0" &&
           line.rfind("downloading 0 ", 0) != 0;
  })) << process.errorOutput();
  process.signal(SIGTERM);
  EXPECT_EQ(process.wait(), 1);
  const auto lines = process.lines();
  EXPECT_EQ(lines.back(), "result failed cancelled") << process.errorOutput();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("result", 0) == 0; }),
            1);
  expectAttemptResourcesReleased(world);
  EXPECT_TRUE(installerItems(world.temporary()).empty()) << "the working directory was not removed";
  EXPECT_FALSE(fs::exists(world.destination()));
}

}  // namespace
}  // namespace corvane::testing
