// Full disks: a small tmpfs, in a mount namespace of the test's own, as the temporary folder or
// the applications folder, full before the download or filling during the download or the
// extraction. Every case is insufficientSpace with a logged cause that names the check or the
// refused write, and a full disk is not downloaded to again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "engine/installer.h"
#include "foundation/plain_main_loop.h"
#include "tests/e2e/attempt_recorder.h"
#include "tests/e2e/release_world.h"
#include "tests/support/https/https_test_server.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/process/child_process.h"
#include "tests/support/release_server/served_paths.h"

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
  EXPECT_EQ(cause.find("no reason given"), std::string::npos) << cause;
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

}  // namespace
}  // namespace corvane::testing
