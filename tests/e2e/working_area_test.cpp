// What one attempt leaves for the next on the same installer, with real releases, a real server
// and the real stages: the archive reused or resumed, or thrown away with the working area.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/plain_main_loop.h"
#include "platform/process/process_runner.h"
#include "platform/system/current_architecture.h"
#include "tests/e2e/attempt_recorder.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/published_archive.h"
#include "tests/e2e/release_world.h"
#include "tests/support/engine/installer_test_access.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/https/https_test_server.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/release_server/release_server.h"
#include "tests/support/release_server/served_paths.h"
#include "tests/support/signing/signed_bundle.h"
#include "tools/release/release_package.h"
#include "tools/release/release_tree.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using Phase = InstallerProgress::Phase;

// Free space as the test decides, and the phase the attempt had reported when each question came.
class FreeSpace {
 public:
  std::int64_t available = std::int64_t{1} << 40;
  std::atomic<bool> exhaustedFromVerifying{false};

  void seen(const InstallerProgress& progress) {
    std::lock_guard lock(mutex_);
    latest_ = progress.phase;
  }
  std::optional<std::int64_t> answer() {
    std::lock_guard lock(mutex_);
    asked_.push_back(latest_);
    if (exhaustedFromVerifying && latest_ == Phase::verifying) {
      return 0;
    }
    return available;
  }
  std::vector<Phase> askedDuring() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    asked_.clear();
  }

 private:
  std::mutex mutex_;
  Phase latest_ = Phase::checking;
  std::vector<Phase> asked_;
};

class WorkingAreaAcrossAttempts : public ::testing::Test {
 protected:
  WorkingAreaAcrossAttempts()
      : server(world.tree(), world.credentials()),
        environment(world.environment(loop, server.origin())) {
    environment.system.freeBytes = [this](const fs::path&) { return space.answer(); };
    recorder.onProgress = [this](const InstallerProgress& progress) { space.seen(progress); };
  }

  MacInstaller& installer() {
    if (!installer_) {
      installer_.emplace(*Url::parse(server.origin()), environment);
    }
    return *installer_;
  }

  ReleaseWorld world;
  ReleaseServer server;
  PlainMainLoop loop;
  InstallerEnvironment environment;
  FreeSpace space;
  AttemptRecorder recorder;
  std::optional<MacInstaller> installer_;
};

TEST_F(WorkingAreaAcrossAttempts, RetryReusesTheCompleteArchiveWithoutASpaceCheckBeforeTheDigest) {
  world.publish("2.0.0", server.origin());
  // The first attempt downloads, then finds no room to expand the archive.
  space.exhaustedFromVerifying = true;
  const auto first = recorder.run(installer(), loop);
  ASSERT_EQ(outcomeOf(first), "insufficientSpace");
  EXPECT_EQ(recorder.phases(),
            (std::vector<Phase>{Phase::checking, Phase::downloading, Phase::verifying}));
  const auto workingDirectory = MacInstallerTestAccess::workingDirectory(installer());
  ASSERT_TRUE(workingDirectory);
  EXPECT_TRUE(fs::exists(*workingDirectory / "Corvane.zip"));

  space.exhaustedFromVerifying = false;
  space.forget();
  const auto second = recorder.run(installer(), loop);
  ASSERT_EQ(outcomeOf(second), "ok");
  EXPECT_EQ(recorder.phases(),
            (std::vector<Phase>{Phase::checking, Phase::verifying, Phase::installing}))
      << describePhases(recorder.phases());
  // The only space test is the one for the expanded archive, after the digest check.
  EXPECT_EQ(space.askedDuring(), std::vector<Phase>{Phase::verifying});
  EXPECT_EQ(MacInstallerTestAccess::workingDirectory(installer()), workingDirectory);

  int archiveRequests = 0;
  for (const auto& request : server.requests()) {
    archiveRequests += request.uri == archivePath("2.0.0");
  }
  EXPECT_EQ(archiveRequests, 1);
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
}

TEST_F(WorkingAreaAcrossAttempts, WorkingDirectoryThatWentIsMadeAgain) {
  world.publish("2.0.0", server.origin());
  space.available = 0;
  const auto first = recorder.run(installer(), loop);
  ASSERT_EQ(outcomeOf(first), "insufficientSpace") << describeError(first);
  const auto gone = MacInstallerTestAccess::workingDirectory(installer());
  ASSERT_TRUE(gone);
  // Someone clears the temporary folder while the installer waits for Retry.
  fs::remove_all(*gone);

  space.available = std::int64_t{1} << 40;
  const auto second = recorder.run(installer(), loop);
  ASSERT_EQ(second, nullptr) << describeError(second);
  const auto remade = MacInstallerTestAccess::workingDirectory(installer());
  ASSERT_TRUE(remade);
  EXPECT_NE(*remade, *gone);
  EXPECT_TRUE(fs::exists(*remade / "Corvane.zip"));
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
}

TEST_F(WorkingAreaAcrossAttempts, NewReleaseDiscardsTheOldWorkingDirectory) {
  // 1.0.0 is signed under another root: downloaded and unpacked, then refused by verification,
  // which leaves the working area as it is.
  const auto strangers = makeTestPki(testTeamIdentifier);
  SampleRelease refused;
  refused.version = "1.0.0";
  refused.storage = server.origin();
  refused.statement = false;
  const auto published =
      publishSampleRelease(world.tree(), world.folder() / "strangers", strangers, refused);
  // The origin's statement is genuine; only the app is not the publisher's.
  writeSampleStatement(published.manifestFile, published.manifestJson, published.manifest,
                       world.pki());
  const auto first = recorder.run(installer(), loop);
  ASSERT_EQ(outcomeOf(first), "failed");
  const auto oldDirectory = MacInstallerTestAccess::workingDirectory(installer());
  ASSERT_TRUE(oldDirectory);
  ASSERT_TRUE(fs::exists(*oldDirectory / "Corvane.zip"));

  world.publish("2.0.0", server.origin());
  const auto second = recorder.run(installer(), loop);
  ASSERT_EQ(outcomeOf(second), "ok");
  EXPECT_FALSE(fs::exists(*oldDirectory));
  const auto newDirectory = MacInstallerTestAccess::workingDirectory(installer());
  ASSERT_TRUE(newDirectory);
  EXPECT_NE(*newDirectory, *oldDirectory);
  EXPECT_EQ(MacInstallerTestAccess::previousManifest(installer())->version, "2.0.0");
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
}

TEST_F(WorkingAreaAcrossAttempts, CorruptArchiveDiscardsTheWorkingArea) {
  const auto release = world.publish("2.0.0", server.origin());
  // Same length, one byte changed.
  std::string bytes = readFile(release.archiveFile);
  bytes[bytes.size() / 2] ^= 0x01;
  writeFile(release.archiveFile, bytes);

  const auto error = recorder.run(installer(), loop);
  ASSERT_EQ(outcomeOf(error), "failed");
  EXPECT_FALSE(MacInstallerTestAccess::workingDirectory(installer()));
  EXPECT_FALSE(MacInstallerTestAccess::previousManifest(installer()));
  EXPECT_TRUE(installerItems(world.temporary()).empty());
  EXPECT_TRUE(stagingDirectories(world.applications()).empty());
}

TEST_F(WorkingAreaAcrossAttempts, FailedExtractionKeepsTheWorkingArea) {
  // Stored uncompressed, so that one changed byte of a file's data leaves the listing intact and
  // fails the file's CRC when it is expanded.
  const fs::path content = world.folder() / "content";
  writeFile(content / "Corvane.app/Contents/Resources/data", std::string(4096, 'A'));
  std::string bytes = readFile(zipFolder(content, world.folder() / "damaged.zip", true));
  const auto data = bytes.find(std::string(4096, 'A'));
  ASSERT_NE(data, std::string::npos);
  bytes[data + 100] = 'B';
  writeFile(world.folder() / "damaged.zip", bytes);
  world.publishArchive(world.folder() / "damaged.zip", "2.0.0", server.origin());

  const auto error = recorder.run(installer(), loop);
  ASSERT_EQ(outcomeOf(error), "failed");
  const auto workingDirectory = MacInstallerTestAccess::workingDirectory(installer());
  ASSERT_TRUE(workingDirectory);
  EXPECT_TRUE(fs::exists(*workingDirectory / "Corvane.zip"));
  EXPECT_TRUE(MacInstallerTestAccess::previousManifest(installer()));
  EXPECT_TRUE(stagingDirectories(world.applications()).empty());
}

TEST_F(WorkingAreaAcrossAttempts, ListingOutsideTheLimitsDiscardsTheWorkingArea) {
  struct Case {
    const char* name;
    int files;  // below Corvane.app/Contents, besides the two folders
    bool empty;
  };
  // 2 folders + 9,999 files: 10,001 entries. 2 folders + 1 empty file: 0 bytes uncompressed.
  const Case cases[] = {{"10001 entries", 9999, false}, {"0 bytes", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path content = world.folder() / c.name;
    for (int i = 0; i < c.files; ++i) {
      writeFile(content / "Corvane.app/Contents" / ("f" + std::to_string(i)), c.empty ? "" : "x");
    }
    world.publishArchive(zipFolder(content, world.folder() / (std::string(c.name) + ".zip")),
                         "2.0.0", server.origin());
    MacInstaller installer(*Url::parse(server.origin()), environment);
    const auto error = recorder.run(installer, loop);
    ASSERT_EQ(outcomeOf(error), "failed");
    EXPECT_FALSE(MacInstallerTestAccess::workingDirectory(installer));
    EXPECT_TRUE(installerItems(world.temporary()).empty());
    EXPECT_TRUE(stagingDirectories(world.applications()).empty());
  }
}

TEST_F(WorkingAreaAcrossAttempts, EmptyArchiveFails) {
  // Info-ZIP's listing tool ends with status 1 on an archive without entries ("Empty zipfile.").
  writeFile(world.folder() / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  world.publishArchive(world.folder() / "empty.zip", "2.0.0", server.origin());
  const auto error = recorder.run(installer(), loop);
  EXPECT_EQ(outcomeOf(error), "failed");
  EXPECT_TRUE(stagingDirectories(world.applications()).empty());
  EXPECT_FALSE(fs::exists(world.destination()));
}

// A download cut three times in one attempt leaves resume data; the next attempt continues from
// it with a range request bound to the archive's validator.
TEST(WorkingAreaResume, RetryAfterACutDownloadResumes) {
  ReleaseWorld world;
  PlainMainLoop loop;
  HttpsTestServer server(world.credentials());
  const auto release = world.publish("2.0.0", server.origin());
  const std::string archive = readFile(release.archiveFile);
  const std::size_t cut = archive.size() / 3;
  server.route(manifestPath(), ServedResponse{200, release.manifestJson});
  server.route(statementPath(release.manifestJson), ServedResponse{200, release.statement});
  ServedResponse first{200, archive};
  first.etag = "\"release-2.0.0\"";
  first.cutAfter = cut;
  ServedResponse again = first;
  again.honourRange = true;
  again.cutAfter = 1;
  ServedResponse whole = again;
  whole.cutAfter.reset();
  server.route(archivePath("2.0.0"), {first, again, again, whole});

  MacInstaller installer(*Url::parse(server.origin()), world.environment(loop, server.origin()));
  AttemptRecorder recorder;
  const auto failed = recorder.run(installer, loop);
  ASSERT_THAT(outcomeOf(failed), ::testing::StartsWith("url-loading:"));
  EXPECT_TRUE(MacInstallerTestAccess::resumeData(installer)) << "no resume data was kept";
  const auto workingDirectory = MacInstallerTestAccess::workingDirectory(installer);
  ASSERT_TRUE(workingDirectory);
  ASSERT_EQ(server.requestCount(archivePath("2.0.0")), 3u);

  const auto succeeded = recorder.run(installer, loop);
  ASSERT_EQ(outcomeOf(succeeded), "ok");
  const auto requests = server.requests(archivePath("2.0.0"));
  ASSERT_EQ(requests.size(), 4u);
  const auto range = requests.back().header("Range");
  ASSERT_TRUE(range);
  EXPECT_NE(*range, "bytes=0-");
  EXPECT_EQ(range->rfind("bytes=", 0), 0u);
  EXPECT_EQ(requests.back().header("If-Range"), "\"release-2.0.0\"");
  // Far less than the whole archive was sent again.
  EXPECT_LT(server.bytesServed(archivePath("2.0.0")), archive.size() + archive.size() / 2);
  EXPECT_EQ(MacInstallerTestAccess::workingDirectory(installer), workingDirectory);
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
}

}  // namespace
}  // namespace corvane::testing

namespace corvane::testing {
namespace {

// A server without a validator: the cut download resumes with a range alone, so a file changed on
// the server in between leaves a mix on disk. The digest check refuses it and the working area
// goes; nothing of the mix is kept for the next attempt.
TEST(WorkingAreaResume, UnvalidatedResumeOfAChangedArchiveFailsTheDigestAndStartsOver) {
  ReleaseWorld world;
  PlainMainLoop loop;
  HttpsTestServer server(world.credentials());
  const auto release = world.publish("2.0.0", server.origin());
  const std::string archive = readFile(release.archiveFile);
  std::string changed = archive;
  changed[changed.size() - 100] ^= 0x01;  // same length, in the part that comes with the range
  server.route(manifestPath(), ServedResponse{200, release.manifestJson});
  server.route(statementPath(release.manifestJson), ServedResponse{200, release.statement});
  ServedResponse cut{200, archive};
  cut.cutAfter = archive.size() / 2;
  ServedResponse rest{200, changed};
  rest.honourRange = true;
  ServedResponse whole{200, archive};
  server.route(archivePath("2.0.0"), {cut, rest, whole});

  MacInstaller installer(*Url::parse(server.origin()), world.environment(loop, server.origin()));
  AttemptRecorder recorder;
  const auto failed = recorder.run(installer, loop);
  ASSERT_EQ(outcomeOf(failed), "failed") << describeError(failed);
  const auto requests = server.requests(archivePath("2.0.0"));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(archive.size() / 2) + "-");
  EXPECT_EQ(requests[1].header("If-Range"), std::nullopt);
  EXPECT_FALSE(MacInstallerTestAccess::workingDirectory(installer));
  EXPECT_FALSE(MacInstallerTestAccess::resumeData(installer));
  EXPECT_TRUE(installerItems(world.temporary()).empty());

  // Retry: the whole archive from the first byte.
  const auto succeeded = recorder.run(installer, loop);
  ASSERT_EQ(succeeded, nullptr) << describeError(succeeded);
  EXPECT_EQ(server.requests(archivePath("2.0.0")).back().header("Range"), std::nullopt);
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
}

}  // namespace
}  // namespace corvane::testing
