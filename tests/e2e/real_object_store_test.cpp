// Releases published with corvane-release publish --to s3://... on the object stores publishers
// move to when one server is not enough (Ceph's radosgw and OpenStack Swift, from Debian's
// packages, started by each test), installed from the store's public read path directly and
// through a cache (Varnish). The stores ignore If-Range and Swift sends bare ETags: what holds
// the archive together is the manifest's size and digest, and the installer never keeps a
// download spliced from two different objects.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/plain_main_loop.h"
#include "tests/e2e/attempt_recorder.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/engine/installer_test_access.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/object_store/real_object_store.h"
#include "tests/support/object_store/store_cache.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/polling/eventually.h"
#include "tests/support/release_server/cutting_relay.h"
#include "tests/support/release_server/served_paths.h"
#include "tests/support/tools/run_program.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

enum class Path { direct, cached };

struct Route {
  StoreKind store;
  Path path;
};

std::string nameOf(const Route& route) {
  return std::string(testing::nameOf(route.store)) +
         (route.path == Path::direct ? "Direct" : "ThroughTheCache");
}

// The archive's key in the bucket: its path below the origin, without the leading slash.
std::string archiveKey(const std::string& version) {
  return archivePath(version).substr(1);
}

std::string describe(const std::vector<ServedRequest>& requests) {
  return describeServedRequests(requests);
}

class RealObjectStoreInstall : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    const std::string missing = missingStorePackages(GetParam().store);
    if (!missing.empty()) {
      GTEST_SKIP() << missing;
    }
    store = startObjectStore(GetParam().store, world.credentials(),
                             world.authority().certificateFile());
    std::fprintf(stderr, "%s started in %.1f s\n",
                 std::string(testing::nameOf(GetParam().store)).c_str(), store->startSeconds());
    if (GetParam().path == Path::cached) {
      cache = std::make_unique<StoreCache>(world.credentials(), store->publicReadPath());
    }
  }

  // Where installers read the release: the store's public front, or the cache's.
  std::string origin() const { return cache ? cache->origin() : store->access().publicOrigin; }
  std::uint16_t originPort() const {
    const std::string text = origin();
    return static_cast<std::uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
  }
  // The requests for the archive of `version` that reached the origin's front.
  std::vector<ServedRequest> archiveRequests(const std::string& version) const {
    std::vector<ServedRequest> found;
    for (const ServedRequest& request : cache ? cache->requests() : store->publicRequests()) {
      if (request.uri == archivePath(version)) {
        found.push_back(request);
      }
    }
    return found;
  }

  void publishToTheStore() {
    const auto published =
        publishToStore(CORVANE_RELEASE_PROGRAM, store->access(), world.tree(), {"--public-read"});
    ASSERT_EQ(published.status, 0) << published.output << published.error;
  }

  std::exception_ptr install(const std::string& from, int connections = 1) {
    auto environment = world.environment(loop, from);
    environment.settings.downloadConnections = connections;
    environment.settings.parallelDownloadMinimumBytes = 1;
    installer = std::make_unique<MacInstaller>(*Url::parse(from), std::move(environment));
    AttemptRecorder recorder;
    return recorder.run(*installer, loop);
  }

  // The app the last install launched quits, as a user would before the next update.
  void quitTheLaunchedApp() const {
    for (const pid_t app : processesRunningFrom(world.destination())) {
      ::kill(app, SIGKILL);
    }
    eventually([&] { return processesRunningFrom(world.destination()).empty(); });
  }

  ReleaseWorld world;
  PlainMainLoop loop;
  std::unique_ptr<RealObjectStore> store;
  std::unique_ptr<StoreCache> cache;
  std::unique_ptr<MacInstaller> installer;
};

TEST_P(RealObjectStoreInstall, PublishedReleaseInstalls) {
  world.publish("1.0.0", origin());
  world.publish("2.0.0", origin());
  publishToTheStore();

  const auto error = install(origin());
  ASSERT_EQ(error, nullptr) << describeCause(error);
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
}

TEST_P(RealObjectStoreInstall, CutArchiveIsResumedWithItsRestOnly) {
  CuttingRelay relay(originPort());
  const auto release = world.publish("2.0.0", relay.origin());
  publishToTheStore();
  const auto size = static_cast<std::int64_t>(fs::file_size(release.archiveFile));
  relay.cutAfter(static_cast<std::size_t>(size / 2));

  const auto error = install(relay.origin());
  ASSERT_EQ(error, nullptr) << describeCause(error);
  EXPECT_TRUE(relay.hasCut());
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
  std::vector<ServedRequest> requests;
  eventually([&] { return (requests = archiveRequests("2.0.0")).size() >= 2; });
  ASSERT_EQ(requests.size(), 2u) << describe(requests);
  EXPECT_EQ(requests[0].range, "") << describe(requests);
  ASSERT_EQ(requests[1].range.rfind("bytes=", 0), 0u) << describe(requests);
  EXPECT_EQ(requests[1].status, 206) << describe(requests);
  const std::int64_t offset = std::stoll(requests[1].range.substr(6));
  EXPECT_GT(offset, 0) << describe(requests);
  EXPECT_LT(requests[1].bytesSent, size - offset + 4096) << describe(requests);
  // Swift's bare ETag is no validator: the rest is held to its Last-Modified date instead (which
  // Swift ignores too: the length and the digest decide). Every other route has a quoted ETag.
  const bool bareEtag = GetParam().store == StoreKind::swift && GetParam().path == Path::direct;
  const std::string& ifRange = requests[1].ifRange;
  ASSERT_FALSE(ifRange.empty()) << describe(requests);
  if (bareEtag) {
    EXPECT_NE(ifRange.find(" GMT"), std::string::npos) << describe(requests);
  } else {
    EXPECT_EQ(ifRange.front(), '"') << describe(requests);
  }
}

TEST_P(RealObjectStoreInstall, LargeArchiveComesInParallelRangesWhereAValidatorHoldsThem) {
  const auto release = world.publish("2.0.0", origin());
  publishToTheStore();
  const auto size = static_cast<std::int64_t>(fs::file_size(release.archiveFile));

  const auto error = install(origin(), 4);
  ASSERT_EQ(error, nullptr) << describeCause(error);
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");

  const bool bareEtag = GetParam().store == StoreKind::swift && GetParam().path == Path::direct;
  const std::size_t expected = bareEtag ? 1 : 4;
  std::vector<ServedRequest> requests;
  eventually([&] { return (requests = archiveRequests("2.0.0")).size() >= expected; });
  ASSERT_EQ(requests.size(), expected) << describe(requests);
  std::int64_t ranged = 0;
  for (std::size_t at = 1; at < requests.size(); ++at) {
    EXPECT_EQ(requests[at].status, 206) << describe(requests);
    EXPECT_NE(requests[at].ifRange, "") << describe(requests);
    const std::string& range = requests[at].range;
    ASSERT_EQ(range.rfind("bytes=", 0), 0u) << describe(requests);
    const auto dash = range.find('-');
    ranged += std::stoll(range.substr(dash + 1)) - std::stoll(range.substr(6, dash - 6)) + 1;
  }
  if (!bareEtag) {
    EXPECT_GT(ranged, size / 2) << describe(requests);
  }
}

// The statement sits at an address named by its manifest's digest: however long a cache keeps
// an old statement, a new manifest asks for its own.
TEST_P(RealObjectStoreInstall, NewReleaseInstallsWhileTheOldStatementIsStillCached) {
  world.publish("1.0.0", origin());
  publishToTheStore();
  ASSERT_EQ(install(origin()), nullptr);
  ASSERT_EQ(bundleVersion(world.destination()), "1.0.0");
  quitTheLaunchedApp();

  world.publish("2.0.0", origin());
  publishToTheStore();
  const auto error = install(origin());
  ASSERT_EQ(error, nullptr) << describeCause(error);
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
}

// A client that checks the release over and over while the next one is published never meets a
// manifest without its archive or with another manifest's statement.
TEST_P(RealObjectStoreInstall, ClientPollingWhileANewReleaseIsPublishedNeverSeesAMismatch) {
  world.publish("1.0.0", origin());
  publishToTheStore();
  const std::vector<std::string> check = {"--origin", origin(),
                                          "--anchor", (world.folder() / "tls/anchor.pem").string(),
                                          "--team",   std::string(testTeamIdentifier),
                                          "--ca",     world.authority().certificateFile().string()};
  ASSERT_EQ(runProgram(CORVANE_CHECK_RELEASE_PROGRAM, check).status, 0);

  std::atomic<bool> publishing{true};
  int polls = 0;
  std::vector<std::string> mismatches;
  std::thread client([&] {
    do {
      const ProgramRun run = runProgram(CORVANE_CHECK_RELEASE_PROGRAM, check);
      ++polls;
      if (run.status != 0) {
        mismatches.push_back(run.output + run.error);
      }
    } while (publishing.load() || polls < 5);
  });
  world.publish("2.0.0", origin());
  publishToTheStore();
  world.publish("2.1.0", origin());
  publishToTheStore();
  publishing = false;
  client.join();

  std::fprintf(stderr, "%d checks while publishing, %zu mismatched\n", polls, mismatches.size());
  EXPECT_TRUE(mismatches.empty()) << mismatches.front();
  std::vector<std::string> expectVersion = check;
  expectVersion.insert(expectVersion.end(), {"--expect-version", "2.1.0"});
  const ProgramRun last = runProgram(CORVANE_CHECK_RELEASE_PROGRAM, expectVersion);
  EXPECT_EQ(last.status, 0) << last.output << last.error;
}

INSTANTIATE_TEST_SUITE_P(Stores, RealObjectStoreInstall,
                         ::testing::Values(Route{StoreKind::radosgw, Path::direct},
                                           Route{StoreKind::radosgw, Path::cached},
                                           Route{StoreKind::swift, Path::direct},
                                           Route{StoreKind::swift, Path::cached}),
                         [](const auto& row) { return nameOf(row.param); });

// A store that ignores If-Range answers a resume with a range of whatever the key holds now. The
// archive replaced under its key between the cut and the resume: the attempt refuses the spliced
// file by the manifest's digest and throws the working area away; nothing of the mix is kept.
class ReplacedDuringResume : public ::testing::TestWithParam<StoreKind> {};

TEST_P(ReplacedDuringResume, SplicedArchiveIsRefusedAndNothingOfItIsKept) {
  if (const std::string missing = missingStorePackages(GetParam()); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  ReleaseWorld world;
  PlainMainLoop loop;
  const auto store =
      startObjectStore(GetParam(), world.credentials(), world.authority().certificateFile());
  const auto front = store->access().publicOrigin;
  const auto frontPort = static_cast<std::uint16_t>(std::stoi(front.substr(front.rfind(':') + 1)));
  std::string replacement;
  CuttingRelay relay(frontPort, [&] { store->replaceObject(archiveKey("2.0.0"), replacement); });
  const auto release = world.publish("2.0.0", relay.origin());
  {
    const auto published =
        publishToStore(CORVANE_RELEASE_PROGRAM, store->access(), world.tree(), {"--public-read"});
    ASSERT_EQ(published.status, 0) << published.error;
  }
  // The same length, other bytes in the part that comes with the range.
  std::string archive;
  {
    std::FILE* file = std::fopen(release.archiveFile.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char buffer[65536];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
      archive.append(buffer, read);
    }
    std::fclose(file);
  }
  replacement = archive;
  replacement[replacement.size() - 100] ^= 0x01;
  relay.cutAfter(archive.size() / 2);

  MacInstaller installer(*Url::parse(relay.origin()), world.environment(loop, relay.origin()));
  AttemptRecorder recorder;
  const auto failed = recorder.run(installer, loop);
  ASSERT_TRUE(relay.hasCut());
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(outcomeOf(failed), "failed") << describeError(failed);
  EXPECT_NE(describeCause(failed).find("SHA-256"), std::string::npos) << describeCause(failed);
  EXPECT_FALSE(MacInstallerTestAccess::workingDirectory(installer));
  EXPECT_FALSE(MacInstallerTestAccess::resumeData(installer));
  EXPECT_TRUE(installerItems(world.temporary()).empty());
  EXPECT_EQ(bundleVersion(world.destination()).value_or("none"), "none");
}

INSTANTIATE_TEST_SUITE_P(Stores, ReplacedDuringResume,
                         ::testing::Values(StoreKind::radosgw, StoreKind::swift),
                         [](const auto& row) { return std::string(nameOf(row.param)); });

}  // namespace
}  // namespace corvane::testing
