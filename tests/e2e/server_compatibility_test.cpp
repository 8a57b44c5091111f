// The installer against the static web servers publishers run, each as Debian ships it and
// started by the test with the site configuration the release tool writes for it (nginx with its
// master process and www-data workers): nginx, Apache httpd and lighttpd serve the same release
// tree over TLS, and
// a pass-through in front of them cuts the archive's connection halfway. The install resumes
// against that server's own validator, or starts again when the release was replaced meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/plain_main_loop.h"
#include "tests/e2e/attempt_recorder.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/https/curl_head.h"
#include "tests/support/polling/eventually.h"
#include "tests/support/release_server/cutting_relay.h"
#include "tests/support/release_server/served_paths.h"
#include "tests/support/release_server/web_server.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// Sets the modification time of `file` to `secondsAgo` before now.
void dateBack(const fs::path& file, int secondsAgo) {
  const timespec then = {::time(nullptr) - secondsAgo, 0};
  const timespec times[2] = {then, then};
  if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) {
    throw std::system_error(errno, std::generic_category(), "utimensat " + file.string());
  }
}

// A release as a server meets it: published a while ago. (Apache rightly treats a date or an
// ETag from the last second as weak, and If-Range never matches a weak validator.)
void publishedAWhileAgo(const fs::path& tree) {
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (entry.is_regular_file()) {
      dateBack(entry.path(), 120);
    }
  }
  makeReadableByServers(tree);
}

// The user ids of the children of `parent`, from /proc.
std::vector<uid_t> childUsers(pid_t parent) {
  std::vector<uid_t> users;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line;
    pid_t parentOfEntry = -1;
    uid_t user = static_cast<uid_t>(-1);
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) == 0) {
        parentOfEntry = static_cast<pid_t>(std::stol(line.substr(5)));
      } else if (line.rfind("Uid:", 0) == 0) {
        user = static_cast<uid_t>(std::stoul(line.substr(4)));
      }
    }
    if (parentOfEntry == parent) {
      users.push_back(user);
    }
  }
  return users;
}

class ServerCompatibility : public ::testing::TestWithParam<WebServerKind> {
 protected:
  // The archive's requests as the server logged them, after the first `skip`, once there are
  // `expected` of them (lighttpd writes its log a moment later) or a minute has passed.
  static std::vector<ServedRequest> archiveRequests(const WebServer& server,
                                                    const std::string& version, std::size_t skip,
                                                    std::size_t expected) {
    std::vector<ServedRequest> found;
    eventually([&] {
      found.clear();
      for (const ServedRequest& request : server.requests()) {
        if (request.uri == archivePath(version)) {
          found.push_back(request);
        }
      }
      return found.size() >= skip + expected;
    });
    found.erase(found.begin(),
                found.begin() + static_cast<std::ptrdiff_t>(std::min(skip, found.size())));
    return found;
  }
  // Installs from `origin` in-process, as the window would, and returns the attempt's error.
  // With `connections` above 1 the archive counts as large whatever its size, so that its rest
  // comes in ranges.
  std::exception_ptr install(const std::string& origin, int connections = 1) {
    auto environment = world.environment(loop, origin);
    environment.settings.downloadConnections = connections;
    environment.settings.parallelDownloadMinimumBytes = 1;
    MacInstaller installer(*Url::parse(origin), std::move(environment));
    AttemptRecorder recorder;
    return recorder.run(installer, loop);
  }
  static std::string describe(const std::vector<ServedRequest>& requests) {
    return describeServedRequests(requests);
  }

  ReleaseWorld world;
  PlainMainLoop loop;
};

TEST_P(ServerCompatibility, ServesTheManifestAsJsonAndTheArchiveUnencodedWithAValidator) {
  WebServer server(GetParam(), world.tree(), world.credentials());
  const auto release = world.publish("2.0.0", server.origin());
  publishedAWhileAgo(world.tree());

  const std::string manifest = curlHead(world.authority(), server.origin() + manifestPath());
  EXPECT_EQ(manifest.rfind("HTTP/1.1 200", 0), 0u) << manifest;
  EXPECT_EQ(headField(manifest, "content-type"), "application/json") << manifest;
  // The manifest names the current release: caches ask again every time. An archive's address
  // names its version, so caches may keep it.
  EXPECT_EQ(headField(manifest, "cache-control"), "no-cache") << manifest;
  // Even to a client that would take a compressed answer.
  const std::string archive = curlHead(world.authority(), server.origin() + archivePath("2.0.0"),
                                       {"Accept-Encoding: gzip, deflate, br"});
  EXPECT_EQ(archive.rfind("HTTP/1.1 200", 0), 0u) << archive;
  EXPECT_EQ(headField(archive, "content-encoding"), "") << archive;
  EXPECT_EQ(headField(archive, "accept-ranges"), "bytes") << archive;
  EXPECT_EQ(headField(archive, "cache-control"), "public, max-age=31536000, immutable") << archive;
  EXPECT_EQ(headField(archive, "content-type"), "application/zip") << archive;
  // As shipped, every one of them sends a strong ETag or a modification date.
  EXPECT_NE(validatorOf(archive), "") << archive;
  // The statement at its manifest's digest: DER, never compressed, kept by caches for minutes.
  const std::string statement =
      curlHead(world.authority(), server.origin() + statementPath(release.manifestJson),
               {"Accept-Encoding: gzip, deflate, br"});
  EXPECT_EQ(statement.rfind("HTTP/1.1 200", 0), 0u) << statement;
  EXPECT_EQ(headField(statement, "content-type"), "application/pkcs7-mime") << statement;
  EXPECT_EQ(headField(statement, "cache-control"), "public, max-age=300") << statement;
  EXPECT_EQ(headField(statement, "content-encoding"), "") << statement;
  EXPECT_EQ(headField(statement, "content-length"), std::to_string(release.statement.size()))
      << statement;

  // nginx runs as the system service does: a master process whose workers serve as www-data.
  if (GetParam() == WebServerKind::nginx && ::geteuid() == 0) {
    const passwd* account = ::getpwnam("www-data");
    ASSERT_NE(account, nullptr);
    const auto workers = childUsers(server.processIdentifier());
    EXPECT_EQ(workers, std::vector<uid_t>(2, account->pw_uid));
  }
}

TEST_P(ServerCompatibility, CutArchiveIsResumedAgainstTheServersValidator) {
  WebServer server(GetParam(), world.tree(), world.credentials());
  CuttingRelay relay(server.port());
  const auto release = world.publish("2.0.0", relay.origin());
  publishedAWhileAgo(world.tree());
  const auto size = static_cast<std::size_t>(fs::file_size(release.archiveFile));
  // Well past the manifest's whole connection, well before the archive's end.
  relay.cutAfter(size / 2);
  const std::string validator =
      validatorOf(curlHead(world.authority(), server.origin() + archivePath("2.0.0")));

  const auto error = install(relay.origin());
  ASSERT_EQ(error, nullptr) << describeError(error) << "\n" << describe(server.requests());
  EXPECT_TRUE(relay.hasCut());
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");

  // After the look at the validator above.
  const auto requests = archiveRequests(server, "2.0.0", 1, 2);
  ASSERT_EQ(requests.size(), 2u) << describe(server.requests());
  EXPECT_EQ(requests[0].range, "");
  EXPECT_EQ(requests[1].status, 206) << describe(requests);
  ASSERT_EQ(requests[1].range.rfind("bytes=", 0), 0u) << describe(requests);
  const std::int64_t offset = std::stoll(requests[1].range.substr(6));
  EXPECT_GT(offset, 0);
  EXPECT_LT(offset, static_cast<std::int64_t>(size));
  EXPECT_EQ(requests[1].ifRange, validator);
  // Only the rest came again (the count includes the response head).
  EXPECT_LT(requests[1].bytesSent, static_cast<std::int64_t>(size) - offset + 4096);
}

TEST_P(ServerCompatibility, ArchiveComesAsParallelRangesAgainstTheServersValidator) {
  WebServer server(GetParam(), world.tree(), world.credentials());
  const auto release = world.publish("2.0.0", server.origin());
  publishedAWhileAgo(world.tree());
  const auto size = static_cast<std::int64_t>(fs::file_size(release.archiveFile));
  const std::string head = curlHead(world.authority(), server.origin() + archivePath("2.0.0"));
  const std::string etag = headField(head, "etag");
  ASSERT_NE(etag, "") << head;

  const auto error = install(server.origin(), 4);
  ASSERT_EQ(error, nullptr) << describeError(error) << "\n" << describe(server.requests());
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");

  // After the look at the head above: the first request whole, three ranges that bring the rest
  // between them, each with If-Range and answered with 206.
  const auto requests = archiveRequests(server, "2.0.0", 1, 4);
  ASSERT_EQ(requests.size(), 4u) << describe(server.requests());
  EXPECT_EQ(requests[0].range, "") << describe(requests);
  EXPECT_EQ(requests[0].status, 200) << describe(requests);
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  for (std::size_t at = 1; at < requests.size(); ++at) {
    EXPECT_EQ(requests[at].status, 206) << describe(requests);
    EXPECT_EQ(requests[at].ifRange, etag) << describe(requests);
    const std::string& range = requests[at].range;
    ASSERT_EQ(range.rfind("bytes=", 0), 0u) << describe(requests);
    const auto dash = range.find('-');
    ranges.emplace_back(std::stoll(range.substr(6, dash - 6)), std::stoll(range.substr(dash + 1)));
  }
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t at = 1; at < ranges.size(); ++at) {
    EXPECT_EQ(ranges[at].first, ranges[at - 1].second + 1) << describe(requests);
  }
  EXPECT_GT(ranges.front().first, 0);
  EXPECT_EQ(ranges.back().second, size - 1) << describe(requests);
}

TEST_P(ServerCompatibility, ReleaseReplacedBetweenCutAndResumeIsFetchedFromTheFirstByte) {
  WebServer server(GetParam(), world.tree(), world.credentials());
  fs::path archiveFile;
  // The publisher uploads the release again: the same bytes in a new file with a later date, so
  // the server's validator changes.
  CuttingRelay relay(server.port(), [&archiveFile] {
    const fs::path upload = archiveFile.string() + ".upload";
    fs::copy_file(archiveFile, upload);
    dateBack(upload, 60);
    ::chmod(upload.c_str(), 0644);
    fs::rename(upload, archiveFile);
  });
  const auto release = world.publish("2.0.0", relay.origin());
  archiveFile = release.archiveFile;
  publishedAWhileAgo(world.tree());
  const auto size = static_cast<std::size_t>(fs::file_size(release.archiveFile));
  relay.cutAfter(size / 2);
  const std::string before =
      validatorOf(curlHead(world.authority(), server.origin() + archivePath("2.0.0")));

  const auto error = install(relay.origin());
  ASSERT_EQ(error, nullptr) << describeError(error) << "\n" << describe(server.requests());
  ASSERT_TRUE(relay.hasCut());
  // After the look at the validator before the installation.
  const auto requests = archiveRequests(server, "2.0.0", 1, 2);
  const std::string after =
      validatorOf(curlHead(world.authority(), server.origin() + archivePath("2.0.0")));
  ASSERT_NE(after, before) << "the server kept its validator for the new upload";
  ASSERT_EQ(requests.size(), 2u) << describe(server.requests());
  EXPECT_NE(requests[1].range, "") << describe(requests);
  EXPECT_EQ(requests[1].ifRange, before);
  // The validator no longer matched: the whole archive came again.
  EXPECT_EQ(requests[1].status, 200) << describe(requests);
  EXPECT_GE(requests[1].bytesSent, static_cast<std::int64_t>(size));
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerCompatibility,
                         ::testing::Values(WebServerKind::nginx, WebServerKind::apache,
                                           WebServerKind::lighttpd),
                         [](const auto& row) { return std::string(nameOf(row.param)); });

}  // namespace
}  // namespace corvane::testing
