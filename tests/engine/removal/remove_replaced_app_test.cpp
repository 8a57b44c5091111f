/*
 * Tests removeReplacedApp(), which deletes the bundle an installation has replaced, in the staging
 * directory. Each test builds a tree as root, sets modes and owners, and then calls it either
 * directly or in a child process running as an unprivileged user, because root would pass every
 * permission check. Outcomes travel as short strings, so results from the child and from this
 * process are compared alike. The order of set-up counts: ownership is given away for a whole tree
 * first, and exceptions to it are made afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "engine/installer.h"
#include "engine/removal/removal.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "foundation/plain_main_loop.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/process/child_process.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::writeFile;

// Uses lstat(), so a link reports its own mode. The mask 07777 keeps the permission, set-id and
// sticky bits. A failure gives 0, which no test here takes for a valid answer, as they compare
// with 0555.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// Must run as root. lchown() changes a link itself rather than its target, so files outside the
// tree keep their owner. A failed ASSERT leaves only this helper, not the calling test.
void giveToUnprivilegedUser(const fs::path& tree) {
  ASSERT_EQ(::lchown(tree.c_str(), testing::unprivilegedUser, testing::unprivilegedGroup), 0);
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), testing::unprivilegedUser, testing::unprivilegedGroup),
              0);
  }
}

class RemoveReplacedApp : public ::testing::Test {
 protected:
  RemoveReplacedApp() {
    // The unprivileged user must reach the staging directory; it owns the staging directory.
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_exec);
    // Made in advance so that a missing bundle is the only thing missing when a test creates
    // nothing in staging.
    fs::create_directories(staging);
  }

  // The outcome of removeReplacedApp(tree), in the words of testing::outcomeOf.
  // The installer is made where it runs, so a child starts its threads itself.
  std::string removeOutcome(const fs::path& tree) {
    // A loop of its own, because in a child the fixture's mainLoop is only a copy of the parent's.
    PlainMainLoop loop;
    InstallerEnvironment environment;
    environment.settings = settings;
    environment.mainThread = &loop;
    const MacInstaller installer(testing::productionOrigin(environment), environment);
    return testing::outcomeOf([&] { removeReplacedApp(tree); });
  }
  std::string removeAsUnprivilegedUser(const fs::path& tree) {
    // Deleting an entry takes write permission on the folder that holds it, so the user must own
    // staging as well as the bundle.
    giveToUnprivilegedUser(staging);
    const auto outcome = testing::runAsUnprivilegedUser([&] { return removeOutcome(tree); });
    if (!outcome.result) {
      // The prefix marks a run that could not take place, as opposed to an outcome of the removal.
      return "skip " + outcome.problem;
    }
    return *outcome.result;
  }

  TemporaryDirectory root;
  PlainMainLoop mainLoop;
  Settings settings = testing::makeTestEnvironment(root, mainLoop).settings;
  const fs::path staging = root / "Applications/.corvane-install-staging";
  const fs::path replaced = staging / "Corvane.app";
};

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// body. rfind() with position 0 can match only at the start, so it tests for the prefix.
#define SKIP_IF_UNPRIVILEGED_UNAVAILABLE(outcome) \
  if ((outcome).rfind("skip ", 0) == 0) {         \
    GTEST_SKIP() << (outcome);                    \
  }

TEST_F(RemoveReplacedApp, RemovesTheTreeAndOnlyLinksToWhatIsOutside) {
  writeFile(replaced / "Contents/MacOS/Corvane", "old");
  writeFile(root / "outside/keep", "kept");
  fs::create_directory_symlink(root / "outside", replaced / "Contents/outside-link");
  EXPECT_EQ(removeOutcome(replaced), "ok");
  EXPECT_FALSE(fs::exists(fs::symlink_status(replaced)));
  EXPECT_EQ(testing::readFile(root / "outside/keep"), "kept");
}

TEST_F(RemoveReplacedApp, NothingThereOrAnUnreachablePathFails) {
  // Nothing to delete counts as a failure here, unlike in the removal of the legacy app, where
  // absence is normal.
  EXPECT_EQ(removeOutcome(replaced), "failed");
  // With a plain file in the middle of the path, the lookup fails because a component is not a
  // directory, which is a different error from a missing entry.
  writeFile(root / "file", "x");
  EXPECT_EQ(removeOutcome(root / "file/Corvane.app"), "failed");
}

TEST_F(RemoveReplacedApp, ReadOnlyDirectoriesOfTheUserAreRepairedAndRemoved) {
  writeFile(replaced / "Contents/Resources/locked/deeper/file", "x");
  writeFile(replaced / "Contents/Resources/locked/file", "y");
  writeFile(replaced / "Contents/MacOS/Corvane", "old");
  // None of these modes has a write bit, so nothing in these folders can be deleted until their
  // owner adds it again. With 0500 on Contents, for example, neither MacOS nor Resources can be
  // unlinked.
  ASSERT_EQ(::chmod((replaced / "Contents/Resources/locked/deeper").c_str(), 0555), 0);
  ASSERT_EQ(::chmod((replaced / "Contents/Resources/locked").c_str(), 0555), 0);
  ASSERT_EQ(::chmod((replaced / "Contents").c_str(), 0500), 0);
  const std::string outcome = removeAsUnprivilegedUser(replaced);
  SKIP_IF_UNPRIVILEGED_UNAVAILABLE(outcome);
  EXPECT_EQ(outcome, "ok");
  EXPECT_FALSE(fs::exists(replaced));
}

TEST_F(RemoveReplacedApp, AnotherUsersDirectoryIsLeftAndRefused) {
  writeFile(replaced / "Contents/MacOS/Corvane", "old");
  writeFile(replaced / "Contents/Foreign/file", "not ours");
  giveToUnprivilegedUser(staging);
  // Has to follow giveToUnprivilegedUser(), which would otherwise take this folder from root
  // again. For the same reason the test does not use removeAsUnprivilegedUser().
  ASSERT_EQ(::lchown((replaced / "Contents/Foreign").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod((replaced / "Contents/Foreign").c_str(), 0555), 0);
  const auto outcome = testing::runAsUnprivilegedUser([&] { return removeOutcome(replaced); });
  if (!outcome.result) {
    GTEST_SKIP() << outcome.problem;
  }
  EXPECT_EQ(*outcome.result, "permissionDenied");
  EXPECT_TRUE(fs::exists(replaced / "Contents/Foreign/file"));
  // The unchanged mode shows that the folder was not altered. MacOS, checked next, must be gone
  // all the same: one refused folder does not save the rest of the tree.
  EXPECT_EQ(modeOf(replaced / "Contents/Foreign"), 0555u);
  EXPECT_FALSE(fs::exists(replaced / "Contents/MacOS"));
}

TEST_F(RemoveReplacedApp, NeitherRepairNorDeletionFollowsALinkOutOfTheTree) {
  writeFile(replaced / "Contents/locked/file", "x");
  writeFile(root / "outside/readonly/keep", "kept");
  fs::create_directory_symlink(root / "outside/readonly", replaced / "Contents/locked/escape");
  ASSERT_EQ(::chmod((replaced / "Contents/locked").c_str(), 0555), 0);
  // The user owns the outside folder too, so a chmod or deletion through the link would succeed.
  // Only then do the unchanged mode and file prove that the link was not followed.
  giveToUnprivilegedUser(root / "outside");
  ASSERT_EQ(::chmod((root / "outside/readonly").c_str(), 0555), 0);
  const std::string outcome = removeAsUnprivilegedUser(replaced);
  SKIP_IF_UNPRIVILEGED_UNAVAILABLE(outcome);
  EXPECT_EQ(outcome, "ok");
  EXPECT_FALSE(fs::exists(fs::symlink_status(replaced)));
  EXPECT_EQ(testing::readFile(root / "outside/readonly/keep"), "kept");
  EXPECT_EQ(modeOf(root / "outside/readonly"), 0555u);
}

// A folder that cannot even be listed or searched: the repair gives it u+rwx before the walk
// enters it.
TEST_F(RemoveReplacedApp, AFolderWithoutAnyPermissionIsRepairedAndRemoved) {
  writeFile(replaced / "Contents/Resources/sealed/inner/file", "x");
  writeFile(replaced / "Contents/MacOS/Corvane", "old");
  // Two closed levels: inner cannot be reached, let alone repaired, before sealed has been opened,
  // so the repair must go from the outside in.
  ASSERT_EQ(::chmod((replaced / "Contents/Resources/sealed/inner").c_str(), 0000), 0);
  ASSERT_EQ(::chmod((replaced / "Contents/Resources/sealed").c_str(), 0000), 0);
  const std::string outcome = removeAsUnprivilegedUser(replaced);
  SKIP_IF_UNPRIVILEGED_UNAVAILABLE(outcome);
  EXPECT_EQ(outcome, "ok");
  EXPECT_FALSE(fs::exists(fs::symlink_status(replaced)));
}

}  // namespace
}  // namespace corvane
