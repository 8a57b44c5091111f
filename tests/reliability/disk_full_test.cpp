// Full disks: a small tmpfs, in a mount namespace of the test's own, as the temporary folder or
// the applications folder, full before the download or filling during the download or the
// extraction. Every case is insufficientSpace with a logged cause that names the check or the
// refused write, and a full disk is not downloaded to again; a Retry once space is freed goes on
// from what reached the disk.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <string>

#include "engine/installer.h"
#include "foundation/plain_main_loop.h"
#include "tests/e2e/attempt_recorder.h"
#include "tests/e2e/release_world.h"
#include "tests/support/archives/zip_writer.h"
#include "tests/support/https/https_test_server.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/process/child_process.h"
#include "tests/support/release_server/served_paths.h"
#include "tools/release/release_tree.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

enum class Volume { temporary, applications };

struct DiskFullCase {
  const char* name;
  Volume small;
  const char* size;        // of the tmpfs
  bool filledFirst;        // a file takes all of it before the attempt
  bool truthfulFreeSpace;  // false: the free-space check is told there is plenty
  const char* expected;    // "KEY requests=N": the failure and how often the archive was asked
  const char* cause;       // the log's cause contains it
  friend void PrintTo(const DiskFullCase& row, std::ostream* out) { *out << row.name; }
};

class DiskFull : public ::testing::TestWithParam<DiskFullCase> {};

TEST_P(DiskFull, IsInsufficientSpace) {
  const DiskFullCase& row = GetParam();
  ReleaseWorld world;  // made before the fork: the child only adds the server and the installer
  const fs::path volume = row.small == Volume::temporary ? world.temporary() : world.applications();
  const auto outcome = runWithPrivateMounts([&]() -> std::string {
    if (auto problem = mountTemporaryFileSystem(volume.string(), row.size); !problem.empty()) {
      return "skip " + problem;
    }
    if (row.filledFirst) {
      // Writes until the volume refuses; what fits stays.
      std::ofstream filler(volume / "filler", std::ios::binary);
      const std::string block(64 * 1024, 'f');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    HttpsTestServer server(world.credentials());
    world.publishOn(server, "2.0.0");
    PlainMainLoop loop;
    InstallerEnvironment environment = world.environment(loop, server.origin());
    if (!row.truthfulFreeSpace) {
      environment.system.freeBytes = [](const fs::path&) { return std::int64_t{1} << 40; };
    }
    MacInstaller installer(*Url::parse(server.origin()), environment);
    AttemptRecorder recorder;
    ::testing::internal::CaptureStderr();
    const std::exception_ptr error = recorder.run(installer, loop);
    const std::string log = ::testing::internal::GetCapturedStderr();
    return windowKeyOf(error) +
           " requests=" + std::to_string(server.requestCount(archivePath("2.0.0"))) + "\n" +
           loggedCause(log, windowKeyOf(error));
  });
  if (!outcome.result) {
    GTEST_SKIP() << outcome.problem;
  }
  if (outcome.result->rfind("skip ", 0) == 0) {
    GTEST_SKIP() << *outcome.result;
  }
  const std::size_t end = outcome.result->find('\n');
  EXPECT_EQ(outcome.result->substr(0, end), row.expected);
  const std::string cause = end == std::string::npos ? "" : outcome.result->substr(end + 1);
  EXPECT_NE(cause.find(row.cause), std::string::npos) << cause;
  EXPECT_FALSE(cause.empty()) << "a failure line without its cause";
  RecordProperty("cause", cause);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiskFull,
    ::testing::Values(
        DiskFullCase{"temporaryFullBeforeTheDownload", Volume::temporary, "1m", true, true,
                     "insufficientSpace requests=0", "bytes available"},
        DiskFullCase{"temporaryFullBeforeTheDownloadUnnoticedByTheCheck", Volume::temporary, "1m",
                     true, false, "insufficientSpace requests=1", "No space left on device"},
        DiskFullCase{"temporaryFillsDuringTheDownload", Volume::temporary, "64k", false, false,
                     "insufficientSpace requests=1", "No space left on device"},
        DiskFullCase{"applicationsFullBeforeTheDownload", Volume::applications, "1m", true, true,
                     "insufficientSpace requests=0", "bytes available"},
        DiskFullCase{"applicationsFillsDuringTheExtraction", Volume::applications, "256k", false,
                     false, "insufficientSpace requests=1", "No space left on device"}),
    [](const auto& row) { return std::string(row.param.name); });

// What did not fit stays: the download's partial and its resume data survive the full disk, so
// that the Retry after the user freed space asks only for the rest.
TEST(DiskFull, RetryAfterFreeingSpaceContinuesTheDownload) {
  ReleaseWorld world;
  // Bytes that do not compress, so that the archive is as large on the wire as on disk: more
  // than the volume holds, and more than one block of the download's writer.
  std::mt19937 random(20261219);
  std::string noise(3 << 20, '\0');
  for (char& byte : noise) {
    byte = static_cast<char>(random());
  }
  writeZip(world.folder() / "large.zip",
           {zipFolder("Corvane.app/"), zipFile("Corvane.app/noise", noise)});
  const auto outcome = runWithPrivateMounts([&]() -> std::string {
    const std::string volume = world.temporary().string();
    if (auto problem = mountTemporaryFileSystem(volume, "1m"); !problem.empty()) {
      return "skip " + problem;
    }
    HttpsTestServer server(world.credentials());
    world.publishArchive(world.folder() / "large.zip", "2.0.0", server.origin());
    const fs::path manifest = world.tree() / manifestPath().substr(1);
    const std::string manifestBytes = readFile(manifest);
    server.route(manifestPath(), ServedResponse{200, manifestBytes});
    server.route(
        statementPath(manifestBytes),
        ServedResponse{200, readFile(release_tool::statementFileFor(manifest, manifestBytes))});
    ServedResponse archive{200, readFile(world.folder() / "large.zip")};
    archive.etag = "\"large-2.0.0\"";
    archive.honourRange = true;
    server.route(archivePath("2.0.0"), archive);
    PlainMainLoop loop;
    InstallerEnvironment environment = world.environment(loop, server.origin());
    environment.system.freeBytes = [](const fs::path&) { return std::int64_t{1} << 40; };
    MacInstaller installer(*Url::parse(server.origin()), environment);
    AttemptRecorder recorder;
    std::string result = windowKeyOf(recorder.run(installer, loop));
    // The user frees space: the volume grows.
    if (::mount(nullptr, volume.c_str(), nullptr, MS_REMOUNT, "size=16m") != 0) {
      return "skip cannot grow the volume: " + std::string(std::strerror(errno));
    }
    ::testing::internal::CaptureStderr();
    const std::exception_ptr second = recorder.run(installer, loop);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const auto requests = server.requests(archivePath("2.0.0"));
    result += " then requests=" + std::to_string(requests.size());
    if (requests.size() == 2) {
      result += " range=" + requests[1].header("Range").value_or("none");
    }
    // The archive is proven whole (size and SHA-256); what refuses it is the app it holds.
    return result + "\n" + loggedCause(log, windowKeyOf(second));
  });
  if (!outcome.result) {
    GTEST_SKIP() << outcome.problem;
  }
  if (outcome.result->rfind("skip ", 0) == 0) {
    GTEST_SKIP() << *outcome.result;
  }
  const std::size_t end = outcome.result->find('\n');
  const std::string first = outcome.result->substr(0, end);
  const std::string cause = outcome.result->substr(end + 1);
  EXPECT_EQ(first.rfind("insufficientSpace then requests=2 range=bytes=", 0), 0u) << first;
  EXPECT_EQ(first.find("range=bytes=0-"), std::string::npos) << first;
  EXPECT_EQ(first.find("range=none"), std::string::npos) << first;
  EXPECT_EQ(cause.find("SHA-256"), std::string::npos) << cause;
  EXPECT_EQ(cause.find("size"), std::string::npos) << cause;
  RecordProperty("outcome", first);
  RecordProperty("cause", cause);
}

}  // namespace
}  // namespace corvane::testing
