// An update from an installed release to the next one that fetches only the archive's directory,
// the new signature and the changed entries, against the static web servers publishers run (the
// bytes checked in each server's own log), and every way it gives up for the whole download:
// tampered index, signature or entry, a server that answers a range with the whole archive, an
// archive replaced meanwhile (with and without If-Range honoured), a locally changed file, an
// installed copy that is not the publisher's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/installer.h"
#include "engine/verification/code_requirement.h"
#include "foundation/errors.h"
#include "foundation/plain_main_loop.h"
#include "platform/codesign/code_signature.h"
#include "tests/e2e/attempt_recorder.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/range_update_support.h"
#include "tests/e2e/release_world.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/polling/eventually.h"
#include "tests/support/release_server/sample_release.h"
#include "tests/support/release_server/served_paths.h"
#include "tests/support/release_server/web_server.h"
#include "tools/release/release_package.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr int resourceCount = 30;
// Larger than the gap across which two requests merge: an unchanged resource between two changed
// ones is never fetched with them.
constexpr std::size_t resourceBytes = 80 * 1024;

// A release as a server meets it: published a while ago, so that every server's validator is
// strong, and readable by the servers' own user.
void publishedAWhileAgo(const fs::path& tree) {
  const timespec then = {::time(nullptr) - 120, 0};
  const timespec times[2] = {then, then};
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (entry.is_regular_file() && ::utimensat(AT_FDCWD, entry.path().c_str(), times, 0) != 0) {
      throw std::system_error(errno, std::generic_category(), "utimensat");
    }
  }
  makeReadableByServers(tree);
}

std::string describe(const std::vector<ServedRequest>& requests) {
  return describeServedRequests(requests);
}

std::string appName(const std::string& path) {
  return "Corvane.app/" + path;
}

class RangeUpdateTest : public ::testing::Test {
 public:
  // Installs from `origin` in-process, as the window would, and returns the attempt's error.
  std::exception_ptr install(const std::string& origin, int connections = 4) {
    auto environment = world.environment(loop, origin);
    environment.settings.downloadConnections = connections;
    MacInstaller installer(*Url::parse(origin), std::move(environment));
    return recorder.run(installer, loop);
  }
  // The installed copy of the older release, and the newer one published under `storage`.
  release_tool::PublishedRelease prepare(const std::string& storage) {
    installWithResources(world, "1.0.0", pair.older);
    return publishWithResources(world, "2.0.0", storage, pair.newer);
  }
  // The archive's requests in the server's log, once there are `atLeast` of them (lighttpd
  // writes its log a moment later) or a minute has passed.
  static std::vector<ServedRequest> archiveRequests(const WebServer& server, std::size_t atLeast) {
    std::vector<ServedRequest> found;
    eventually([&] {
      found.clear();
      for (const ServedRequest& request : server.requests()) {
        if (request.uri == archivePath("2.0.0")) {
          found.push_back(request);
        }
      }
      return found.size() >= atLeast;
    });
    return found;
  }
  void expectNewerInstalled() {
    EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
    EXPECT_NO_THROW(platform::verifyCodeSignature(world.destination(), world.pki().rootPem,
                                                  appCodeRequirement(testTeamIdentifier)));
    for (const auto& [path, content] : pair.newer) {
      EXPECT_EQ(readFile(world.destination() / path), content) << path;
    }
  }
  // The installed copy is still the older release, untouched.
  void expectOlderInstalled() {
    EXPECT_EQ(bundleVersion(world.destination()), "1.0.0");
    for (const auto& [path, content] : pair.older) {
      EXPECT_EQ(readFile(world.destination() / path), content) << path;
    }
  }

  ReleaseWorld world;
  PlainMainLoop loop;
  AttemptRecorder recorder;
  const ReleasePair pair = releasePair(resourceCount, resourceBytes, 3, 2);
};

class RangeUpdateOnServers : public RangeUpdateTest,
                             public ::testing::WithParamInterface<WebServerKind> {};

TEST_P(RangeUpdateOnServers, AnUpdateFetchesOnlyTheDirectoryAndTheChangedEntries) {
  WebServer server(GetParam(), world.tree(), world.credentials());
  const auto release = prepare(server.origin());
  publishedAWhileAgo(world.tree());
  const ArchiveLayout layout = layoutOf(release.archiveFile);

  CapturedStandardError log;
  const auto error = install(server.origin());
  ASSERT_EQ(error, nullptr) << describeError(error) << "\n" << log.text();
  expectNewerInstalled();
  EXPECT_EQ(log.text().find("rangeUpdate"), std::string::npos) << log.text();

  const auto requests = archiveRequests(server, 2);
  std::int64_t served = 0;
  for (std::size_t at = 0; at < requests.size(); ++at) {
    EXPECT_EQ(requests[at].status, 206) << describe(requests);
    EXPECT_TRUE(askedRange(requests[at])) << describe(requests);
    // The tail asks without If-Range; everything after it names the tail's validator.
    EXPECT_EQ(requests[at].ifRange.empty(), at == 0) << describe(requests);
    if (at > 0) {
      EXPECT_EQ(requests[at].ifRange, requests[1].ifRange) << describe(requests);
    }
    served += requests[at].bytesSent;
  }
  // First the archive's last 64 KiB; then the rest of the directory and what changed, and no
  // byte of an unchanged resource.
  ASSERT_TRUE(askedRange(requests.front()));
  EXPECT_EQ(askedRange(requests.front())->second, layout.size - 1);
  EXPECT_EQ(askedRange(requests.front())->first, layout.size - 64 * 1024);
  const std::vector<ServedRequest> afterTail(requests.begin() + 1, requests.end());
  for (const auto& [path, content] : pair.older) {
    const EntryPlace place = layout.entries.at(appName(path));
    EXPECT_EQ(anyRequestCovers(afterTail, place), pair.changed.contains(path))
        << path << "\n"
        << describe(requests);
  }
  for (const std::string& path : pair.added) {
    EXPECT_TRUE(anyRequestCovers(afterTail, layout.entries.at(appName(path)))) << path;
  }
  std::int64_t changedBytes = layout.size - layout.directoryOffset;
  for (const auto& [name, place] : layout.entries) {
    const std::string path = name.size() > 12 ? name.substr(12) : std::string();
    if (!pair.older.contains(path) || pair.changed.contains(path)) {
      changedBytes += place.end - place.offset;
    }
  }
  // What the server sent: the entries that changed (the signature, the property list and the
  // changed resources among them), the directory, and at most the tail's 64 KiB and the heads.
  EXPECT_LE(served, changedBytes + 64 * 1024 + 2048 * static_cast<std::int64_t>(requests.size()))
      << describe(requests);
  EXPECT_LT(served, layout.size / 2) << describe(requests);
  std::cout << nameOf(GetParam()) << ": " << requests.size() << " requests, " << served
            << " bytes sent (archive " << layout.size << " bytes)\n";

  // Progress counts the bytes fetched against those needed, up to all of them.
  std::vector<std::int64_t> percents;
  for (const InstallerProgress& value : recorder.values()) {
    if (value.phase == InstallerProgress::Phase::downloading && value.percent) {
      percents.push_back(*value.percent);
    }
  }
  ASSERT_FALSE(percents.empty());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(Servers, RangeUpdateOnServers,
                         ::testing::Values(WebServerKind::nginx, WebServerKind::apache,
                                           WebServerKind::lighttpd),
                         [](const auto& row) { return std::string(nameOf(row.param)); });

// A locally changed file of the installed copy does not hold what the new signature records: it
// is fetched with the changed ones, and the rest is still copied. The placement then refuses to
// replace a copy whose contents are not what its publisher signed, as it does after a whole
// download: nothing of the installed copy is touched.
TEST_F(RangeUpdateTest, ALocallyChangedFileIsFetched) {
  WebServer server(WebServerKind::nginx, world.tree(), world.credentials());
  const auto release = prepare(server.origin());
  publishedAWhileAgo(world.tree());
  const std::string touched = pair.older.rbegin()->first;
  ASSERT_FALSE(pair.changed.contains(touched));
  writeFile(world.destination() / touched, "changed by the user");

  CapturedStandardError log;
  const auto error = install(server.origin());
  EXPECT_EQ(log.text().find("rangeUpdate"), std::string::npos) << log.text();
  const auto requests = archiveRequests(server, 2);
  const ArchiveLayout layout = layoutOf(release.archiveFile);
  const std::vector<ServedRequest> afterTail(requests.begin() + 1, requests.end());
  EXPECT_TRUE(anyRequestCovers(afterTail, layout.entries.at(appName(touched))))
      << describe(requests);
  EXPECT_FALSE(anyRequestCovers(afterTail, layout.entries.at(appName(pair.older.begin()->first))))
      << describe(requests);
  for (const ServedRequest& request : requests) {
    EXPECT_TRUE(askedRange(request)) << "the whole archive was asked for\n" << describe(requests);
  }
  ASSERT_NE(error, nullptr);
  EXPECT_NE(describeCause(error).find(touched + ": file was changed"), std::string::npos)
      << describeCause(error);
  EXPECT_EQ(bundleVersion(world.destination()), "1.0.0");
  EXPECT_EQ(readFile(world.destination() / touched), "changed by the user");
}

// What a server serves that the installer must doubt: each row gives up the update by range
// before the installed copy is touched, says why in one log line, and leaves the attempt to the
// whole download, which then succeeds or fails with its own reason.
struct DoubtCase {
  const char* name;
  // Publishes the newer release (the older is installed), arranges `server`, returns nothing.
  std::function<void(RangeUpdateTest& test, HttpsTestServer& server)> arrange;
  const char* logged;  // part of the one log line
  bool installs;       // the whole download then installs the newer release
};

class RangeUpdateDoubts : public RangeUpdateTest, public ::testing::WithParamInterface<int> {};

// Serves the published release: manifest, statement and archive (with ranges and `etag`).
void serve(HttpsTestServer& server, const release_tool::PublishedRelease& release,
           std::vector<ServedResponse> archiveAnswers) {
  server.route(manifestPath(), ServedResponse{200, release.manifestJson});
  server.route(statementPath(release.manifestJson), ServedResponse{200, release.statement});
  server.route(archivePath("2.0.0"), std::move(archiveAnswers));
}

ServedResponse ranged(std::string body, std::string etag, bool ignoreIfRange = false) {
  ServedResponse response;
  response.body = std::move(body);
  response.etag = std::move(etag);
  response.honourRange = true;
  response.ignoreIfRange = ignoreIfRange;
  return response;
}

// Rewrites the published manifest with `change` and signs a statement for it.
release_tool::PublishedRelease republished(release_tool::PublishedRelease release,
                                           const std::function<void(InstallerManifest&)>& change,
                                           ReleaseWorld& world) {
  change(release.manifest);
  release.manifestJson = release_tool::manifestJson(release.manifest);
  writeFile(release.manifestFile, release.manifestJson);
  release.statement = writeSampleStatement(release.manifestFile, release.manifestJson,
                                           release.manifest, world.pki());
  return release;
}

// The archive with the bytes of `name`'s data changed at `at` from its data's start, and the
// manifest that names the changed archive (so that only the entry's own checks can tell).
release_tool::PublishedRelease withEntryChanged(ReleaseWorld& world,
                                                release_tool::PublishedRelease release,
                                                const std::string& name) {
  const ArchiveLayout layout = layoutOf(release.archiveFile);
  std::string bytes = readFile(release.archiveFile);
  const EntryPlace place = layout.entries.at(name);
  // Past the local header (30 bytes, the name, a short extra field): inside the data.
  const auto at = static_cast<std::size_t>(place.offset + (place.end - place.offset) * 3 / 4);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  writeFile(release.archiveFile, bytes);
  const InstallerManifest manifest = release_tool::manifestForArchive(
      release.archiveFile, "2.0.0",
      release.manifest.arch == "arm64" ? MacArchitecture::arm64 : MacArchitecture::x64,
      release.manifest.url.absoluteString().substr(
          0, release.manifest.url.absoluteString().find("/desktop/")));
  EXPECT_EQ(manifest.centralDirectorySha256, release.manifest.centralDirectorySha256);
  release.manifest = manifest;
  release.manifestJson = release_tool::manifestJson(manifest);
  writeFile(release.manifestFile, release.manifestJson);
  release.statement =
      writeSampleStatement(release.manifestFile, release.manifestJson, manifest, world.pki());
  return release;
}

const DoubtCase doubtCases[] = {
    {"a server that answers a range with the whole archive",
     [](RangeUpdateTest& test, HttpsTestServer& server) {
       const auto release = test.prepare(server.origin());
       serve(server, release,
             {ServedResponse{.body = readFile(release.archiveFile), .etag = "\"v2\""}});
     },
     "status 200", true},
    {"a server without a strong validator",
     [](RangeUpdateTest& test, HttpsTestServer& server) {
       const auto release = test.prepare(server.origin());
       serve(server, release, {ranged(readFile(release.archiveFile), "W/\"v2\"")});
     },
     "no strong ETag", true},
    {"a directory other than the manifest's",
     [](RangeUpdateTest& test, HttpsTestServer& server) {
       auto release = republished(
           test.prepare(server.origin()),
           [](InstallerManifest& m) { m.centralDirectorySha256 = std::string(64, '0'); },
           test.world);
       serve(server, release, {ranged(readFile(release.archiveFile), "\"v2\"")});
     },
     "not the manifest's centralDirectorySha256", true},
    {"a code directory other than the manifest's",
     [](RangeUpdateTest& test, HttpsTestServer& server) {
       auto release = republished(
           test.prepare(server.origin()),
           [](InstallerManifest& m) { m.codeDirectorySha256 = std::string(64, '0'); }, test.world);
       serve(server, release, {ranged(readFile(release.archiveFile), "\"v2\"")});
     },
     "not the manifest's codeDirectorySha256", true},
    {"a signature changed in the archive",
     [](RangeUpdateTest& test, HttpsTestServer& server) {
       const auto release = withEntryChanged(test.world, test.prepare(server.origin()),
                                             "Corvane.app/Contents/_CodeSignature/CodeSignature");
       serve(server, release, {ranged(readFile(release.archiveFile), "\"v2\"")});
     },
     "CodeSignature", false},
    {"a changed entry's data changed in the archive",
     [](RangeUpdateTest& test, HttpsTestServer& server) {
       const auto release = withEntryChanged(test.world, test.prepare(server.origin()),
                                             appName(*test.pair.changed.begin()));
       serve(server, release, {ranged(readFile(release.archiveFile), "\"v2\"")});
     },
     "part-", false},
    {"an archive replaced after the tail, If-Range honoured",
     [](RangeUpdateTest& test, HttpsTestServer& server) {
       const auto release = test.prepare(server.origin());
       const std::string original = readFile(release.archiveFile);
       const auto other =
           publishWithResources(test.world, "2.0.1", server.origin(), test.pair.newer);
       serve(server, release,
             {ranged(original, "\"v2\""), ranged(readFile(other.archiveFile), "\"v2-again\"")});
     },
     "status 200", false},
    {"an archive replaced after the tail, If-Range ignored, another ETag",
     [](RangeUpdateTest& test, HttpsTestServer& server) {
       const auto release = test.prepare(server.origin());
       const std::string original = readFile(release.archiveFile);
       const auto other =
           publishWithResources(test.world, "2.0.1", server.origin(), test.pair.newer);
       serve(
           server, release,
           {ranged(original, "\"v2\""), ranged(readFile(other.archiveFile), "\"v2-again\"", true)});
     },
     "the archive changed", false},
    {"an archive replaced after the tail, If-Range ignored, the same ETag",
     [](RangeUpdateTest& test, HttpsTestServer& server) {
       const auto release = test.prepare(server.origin());
       const std::string original = readFile(release.archiveFile);
       const auto other =
           publishWithResources(test.world, "2.0.1", server.origin(), test.pair.newer);
       serve(server, release,
             {ranged(original, "\"v2\""), ranged(readFile(other.archiveFile), "\"v2\"", true)});
     },
     "rangeUpdateDiscarded", false},
};

TEST_P(RangeUpdateDoubts, GiveUpBeforeTheInstalledCopyIsTouched) {
  const DoubtCase& testCase = doubtCases[GetParam()];
  SCOPED_TRACE(testCase.name);
  HttpsTestServer server(world.credentials());
  testCase.arrange(*this, server);

  CapturedStandardError log;
  const auto error = install(server.origin());
  const std::string logged = log.text();
  // One line says why the update by range was given up, then the whole archive was asked for.
  const auto line = logged.find("rangeUpdateDiscarded: ");
  ASSERT_NE(line, std::string::npos) << logged;
  EXPECT_EQ(logged.find("rangeUpdateDiscarded: ", line + 1), std::string::npos) << logged;
  const std::string first = logged.substr(line, logged.find('\n', line) - line);
  EXPECT_NE(first.find(testCase.logged), std::string::npos) << first;
  const auto requests = server.requests(archivePath("2.0.0"));
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const RecordedRequest& r) {
    return !r.header("Range");
  })) << "no request for the whole archive";
  if (testCase.installs) {
    ASSERT_EQ(error, nullptr) << describeError(error) << "\n" << logged;
    expectNewerInstalled();
  } else {
    ASSERT_NE(error, nullptr) << logged;
    expectOlderInstalled();
  }
  EXPECT_TRUE(stagingDirectories(world.applications()).empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, RangeUpdateDoubts,
                         ::testing::Range(0, static_cast<int>(std::size(doubtCases))));

// An installed copy that does not carry the publisher's signature is no source: the whole
// archive comes, and the placement refuses to replace that copy as it always has.
TEST_F(RangeUpdateTest, AnInstalledCopyThatDoesNotVerifyTakesTheWholeDownload) {
  HttpsTestServer server(world.credentials());
  const auto release = prepare(server.origin());
  serve(server, release, {ranged(readFile(release.archiveFile), "\"v2\"")});
  const fs::path signature = world.destination() / "Contents/_CodeSignature/CodeSignature";
  std::string bytes = readFile(signature);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  writeFile(signature, bytes);

  CapturedStandardError log;
  const auto error = install(server.origin());
  const std::string logged = log.text();
  EXPECT_NE(logged.find("rangeUpdateSkipped: "), std::string::npos) << logged;
  const auto requests = server.requests(archivePath("2.0.0"));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests.front().header("Range"));
  ASSERT_NE(error, nullptr);
  EXPECT_NE(describeCause(error).find("Corvane.app does not hold"), std::string::npos)
      << describeCause(error);
  EXPECT_EQ(bundleVersion(world.destination()), "1.0.0");
}

}  // namespace
}  // namespace corvane::testing
