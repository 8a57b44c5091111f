// An applications folder that other users can write (its group's, without the sticky bit; one
// that everyone may write that way is refused outright): during the launch wait one of them moves
// the attempt's staging directory away and puts a link to another folder in its place. Nothing
// outside the applications folder is touched: the attempt works on the directory it made, through
// the descriptor it holds, never through the name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/plain_main_loop.h"
#include "tests/e2e/attempt_recorder.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/apps/sample_apps.h"
#include "tests/support/https/https_test_server.h"
#include "tests/support/outcome/outcome.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

TEST(SwappedStagingDirectory, NothingOutsideTheApplicationsFolderIsTouched) {
  ReleaseWorld world;
  ASSERT_EQ(::chmod(world.applications().c_str(), 0775), 0);
  // Another folder's copy of the app, which the link points at.
  const fs::path victim = world.folder() / "victim";
  world.installPrevious("1.0.0");
  fs::create_directories(victim);
  fs::copy(world.destination(), victim / "Corvane.app", fs::copy_options::recursive);

  HttpsTestServer server(world.credentials());
  world.publishOn(server, "2.0.0");
  PlainMainLoop loop;
  InstallerEnvironment environment = world.environment(loop, server.origin());
  const fs::path movedAway = world.applications() / "moved-away";
  std::string swapped;
  environment.system.openApplication = [&, open = environment.system.openApplication](
                                           const fs::path& bundle,
                                           const std::vector<std::string>& arguments) {
    auto application = open(bundle, arguments);
    const auto staging = stagingDirectories(world.applications());
    if (staging.size() == 1) {
      fs::rename(staging.front(), movedAway);
      fs::create_directory_symlink(victim, staging.front());
      swapped = staging.front().filename().string();
    }
    return application;
  };
  MacInstaller installer(*Url::parse(server.origin()), environment);
  AttemptRecorder recorder;
  const std::exception_ptr error = recorder.run(installer, loop);
  stopProcessesBelow(world.folder().path());

  ASSERT_FALSE(swapped.empty()) << "no staging directory during the launch";
  EXPECT_EQ(windowKeyOf(error), "ok") << describeError(error);
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
  // The other folder's copy is whole; the replaced copy went from the directory the attempt made,
  // wherever it was moved; the link went as a link.
  EXPECT_EQ(bundleVersion(victim / "Corvane.app"), "1.0.0");
  EXPECT_TRUE(fs::exists(victim / "Corvane.app/Contents/Info.plist"));
  EXPECT_FALSE(fs::exists(movedAway / "Corvane.app"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(world.applications() / swapped)));
}

// The applications folder is a link to a folder on another disk. During the launch wait the
// link is pointed elsewhere: the attempt resolved it once and keeps working in the folder it led
// to, whose replaced copy it removes; the new target is never touched.
TEST(SwappedApplicationsLink, TheResolvedFolderHoldsWhateverTheLinkSaysLater) {
  ReleaseWorld world;
  const fs::path disk = world.folder() / "disk";
  const fs::path other = world.folder() / "other";
  world.installPrevious("1.0.0");
  fs::rename(world.applications(), disk);
  fs::create_directory_symlink(disk, world.applications());
  fs::create_directory(other);

  HttpsTestServer server(world.credentials());
  world.publishOn(server, "2.0.0");
  PlainMainLoop loop;
  InstallerEnvironment environment = world.environment(loop, server.origin());
  bool swapped = false;
  environment.system.openApplication = [&, open = environment.system.openApplication](
                                           const fs::path& bundle,
                                           const std::vector<std::string>& arguments) {
    auto application = open(bundle, arguments);
    fs::remove(world.applications());
    fs::create_directory_symlink(other, world.applications());
    swapped = true;
    return application;
  };
  MacInstaller installer(*Url::parse(server.origin()), environment);
  AttemptRecorder recorder;
  const std::exception_ptr error = recorder.run(installer, loop);
  stopProcessesBelow(world.folder().path());

  ASSERT_TRUE(swapped) << describeError(error);
  EXPECT_EQ(windowKeyOf(error), "ok") << describeError(error);
  EXPECT_EQ(bundleVersion(disk / "Corvane.app"), "2.0.0");
  EXPECT_EQ(stagingDirectories(disk), std::vector<fs::path>{});
  EXPECT_TRUE(fs::is_empty(other));
}

}  // namespace
}  // namespace corvane::testing
