// A volume that fills up while the archive is expanded: the free-space check before the
// extraction saw room (another writer took it meanwhile), the write is refused with ENOSPC, and
// the attempt fails with `insufficientSpace`, as the window must show it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/plain_main_loop.h"
#include "tests/e2e/attempt_recorder.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/published_archive.h"
#include "tests/e2e/release_world.h"
#include "tests/support/archives/zip_writer.h"
#include "tests/support/engine/installer_test_access.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/process/child_process.h"
#include "tests/support/release_server/release_server.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

TEST(ExtractionSpace, AFullVolumeDuringTheExtractionIsInsufficientSpace) {
  ReleaseWorld world;
  ReleaseServer server(world.tree(), world.credentials());
  // 8 MiB of zeros: a few kilobytes to download, more than the 1 MiB volume holds when expanded.
  writeZip(world.folder() / "large.zip",
           {zipFolder("Corvane.app/"), zipZeros("Corvane.app/data", 8 << 20)});
  publishArchive(world, world.folder() / "large.zip", "2.0.0", server.origin());

  // The applications folder becomes a small volume of its own, in a child with private mounts
  // (the installer's threads start there, after the fork).
  const auto outcome = runWithPrivateMounts([&]() -> std::string {
    if (auto problem = mountTemporaryFileSystem(world.applications().string()); !problem.empty()) {
      return "cannot mount: " + problem;
    }
    PlainMainLoop loop;
    InstallerEnvironment environment = world.environment(loop, server.origin());
    environment.system.freeBytes = [](const fs::path&) { return std::int64_t{1} << 40; };
    MacInstaller installer(*Url::parse(server.origin()), environment);
    AttemptRecorder recorder;
    const auto error = recorder.run(installer, loop);
    std::string result = testing::outcomeOf(error);
    // The archive stays for a retry; the half-written staging directory does not.
    result += MacInstallerTestAccess::workingDirectory(installer) ? " kept" : " discarded";
    result += stagingDirectories(world.applications()).empty() ? " clean" : " staging left";
    return result;
  });
  if (!outcome.result) {
    GTEST_SKIP() << outcome.problem;
  }
  EXPECT_EQ(*outcome.result, "insufficientSpace kept clean");
}

}  // namespace
}  // namespace corvane::testing
