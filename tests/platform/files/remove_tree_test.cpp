/*
 * Checks the removal of a whole tree and, above all, what it must leave alone: the targets of
 * links, other file systems and whatever permissions protect. Errors are compared as numbers, with
 * 0 for none. When part of a tree can't be removed, the error is reported but the rest still goes,
 * so the tests check both the number and what is left. Tests that depend on permissions or mounts
 * run their body through helpers and pass the outcome back as text.
 */
#include "platform/files/remove_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/support/outcome/outcome.h"
#include "tests/support/process/child_process.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::errorNumberOf;
using testing::TemporaryDirectory;
using testing::writeFile;

// The tree holds a link to a file, a link to a folder and a dangling one. All three must go as
// links, so the dangling one can't fail and the others can't lead the removal outside.
TEST(RemoveTree, RemovesATreeButNeverWhatItsLinksPointAt) {
  TemporaryDirectory folder;
  const auto tree = folder / "Old.app";
  writeFile(tree / "Contents/Info.plist", "plist");
  writeFile(tree / "Contents/MacOS/Old", "binary");
  fs::create_directories(tree / "Contents/Resources/empty");
  writeFile(folder / "outside/keep.txt", "precious");
  fs::create_symlink(folder / "outside/keep.txt", tree / "Contents/file-link");
  fs::create_directory_symlink(folder / "outside", tree / "Contents/folder-link");
  fs::create_symlink("/nonexistent", tree / "Contents/dangling");

  EXPECT_EQ(errorNumberOf([&] { removeTree(tree); }), 0);
  // symlink_status looks at the name itself. A plain exists would follow a link and call a
  // dangling one absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(testing::readFile(folder / "outside/keep.txt"), "precious");
  EXPECT_TRUE(fs::is_directory(folder / "outside"));
}

TEST(RemoveTree, RemovesALinkOrAFileItself) {
  TemporaryDirectory folder;
  writeFile(folder / "target/inside.txt", "stays");
  fs::create_directory_symlink(folder / "target", folder / "link.app");
  writeFile(folder / "plain.app", "a file");

  EXPECT_EQ(errorNumberOf([&] { removeTree(folder / "link.app"); }), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link.app")));
  EXPECT_EQ(testing::readFile(folder / "target/inside.txt"), "stays");

  EXPECT_EQ(errorNumberOf([&] { removeTree(folder / "plain.app"); }), 0);
  EXPECT_FALSE(fs::exists(folder / "plain.app"));
}

// A missing item is an error here, unlike in a forced removal, and a missing parent gives the same
// number. Names ending in . or .. are refused with EINVAL before anything is removed, as they
// would mean the folder itself or the one above it.
TEST(RemoveTree, ReportsNothingThereAndRefusesDotNames) {
  TemporaryDirectory folder;
  EXPECT_EQ(errorNumberOf([&] { removeTree(folder / "missing.app"); }), ENOENT);
  EXPECT_EQ(errorNumberOf([&] { removeTree(folder / "missing-parent/x.app"); }), ENOENT);
  EXPECT_EQ(errorNumberOf([&] { removeTree(folder.path() / "."); }), EINVAL);
  EXPECT_EQ(errorNumberOf([&] { removeTree(folder.path() / ".."); }), EINVAL);
  EXPECT_TRUE(fs::is_directory(folder.path()));
}

TEST(RemoveTree, TrailingSlashesNameTheItemNotALinksTarget) {
  TemporaryDirectory folder;
  writeFile(folder / "Old.app/Contents/x", "x");
  EXPECT_EQ(errorNumberOf([&] { removeTree((folder / "Old.app").string() + "//"); }), 0);
  EXPECT_FALSE(fs::exists(folder / "Old.app"));
  writeFile(folder / "target/kept", "x");
  fs::create_directory_symlink(folder / "target", folder / "link.app");
  // By the usual path rules a trailing slash makes the system follow a link to its folder. The
  // slashes have to be dropped first, or the target would be at risk.
  EXPECT_EQ(errorNumberOf([&] { removeTree((folder / "link.app").string() + "/"); }), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "link.app")));
  EXPECT_TRUE(fs::exists(folder / "target/kept"));
}

TEST(RemoveTree, ReadOnlyDirectoryIsReportedAndTheRestStillGoes) {
  TemporaryDirectory folder;
  const auto tree = folder / "Old.app";
  writeFile(tree / "locked/file", "x");
  writeFile(tree / "open/file", "y");
  // Removing a file needs write permission on its folder, not on the file. With 0555 even the
  // owner can't remove locked/file, while open stays removable.
  ASSERT_EQ(::chmod((tree / "locked").c_str(), 0555), 0);
  ASSERT_EQ(::chown(folder.path().c_str(), testing::unprivilegedUser, testing::unprivilegedGroup),
            0);
  // The walk does not visit its starting folder, hence the separate chown above. The whole tree
  // must belong to the unprivileged user, or the open part could not be removed either.
  for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), testing::unprivilegedUser, testing::unprivilegedGroup),
              0);
  }
  const auto outcome = testing::runAsUnprivilegedUser(
      [&] { return std::to_string(errorNumberOf([&] { removeTree(tree); })); });
  if (!outcome.result) {
    GTEST_SKIP() << outcome.problem;
  }
  // The failure in locked must be remembered while the walk goes on to its sibling. The top folder
  // stays as well, since it is not empty.
  EXPECT_EQ(*outcome.result, std::to_string(EACCES));
  EXPECT_TRUE(fs::exists(tree / "locked/file"));
  EXPECT_FALSE(fs::exists(tree / "open"));
}

TEST(RemoveTree, TheParentNeedNotBeReadable) {
  TemporaryDirectory folder;
  writeFile(folder / "hidden/Old.app/Contents/x", "x");
  // 0300 allows entering the folder and changing its entries but not listing it. Removing a known
  // name needs no more, so opening the parent for reading would fail here without need.
  ASSERT_EQ(::chmod((folder / "hidden").c_str(), 0300), 0);
  ASSERT_EQ(::chown(folder.path().c_str(), testing::unprivilegedUser, testing::unprivilegedGroup),
            0);
  for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
    // lchown acts on an entry itself and would not pass through a link to its target.
    ASSERT_EQ(::lchown(entry.path().c_str(), testing::unprivilegedUser, testing::unprivilegedGroup),
              0);
  }
  const auto outcome = testing::runAsUnprivilegedUser([&] {
    return std::to_string(errorNumberOf([&] { removeTree(folder / "hidden/Old.app"); }));
  });
  if (!outcome.result) {
    GTEST_SKIP() << outcome.problem;
  }
  EXPECT_EQ(*outcome.result, "0");
  EXPECT_FALSE(fs::exists(folder / "hidden/Old.app"));
}

// The mounted folder lies next to an ordinary file, so the test can tell a removal that stays on
// its own file system from one that simply stopped.
TEST(RemoveTree, DoesNotEnterAFileSystemMountedInsideTheTree) {
  TemporaryDirectory folder;
  const auto tree = folder / "Old.app";
  writeFile(tree / "Contents/file", "x");
  fs::create_directories(tree / "Contents/mounted");
  const auto outcome = testing::runWithPrivateMounts([&]() -> std::string {
    if (auto problem = testing::mountTemporaryFileSystem((tree / "Contents/mounted").string());
        !problem.empty()) {
      return "skip " + problem;
    }
    // Written after the mount, so this file lives on the other file system.
    writeFile(tree / "Contents/mounted/other-volume.txt", "keep");
    // The checks that follow run inside the callback, because the mount is private to it and its
    // file can't be seen from outside.
    const int result = errorNumberOf([&] { removeTree(tree); });
    const bool kept = fs::exists(tree / "Contents/mounted/other-volume.txt");
    const bool siblingGone = !fs::exists(tree / "Contents/file");
    return std::to_string(result) + (kept ? " kept" : " lost") +
           (siblingGone ? " sibling-gone" : "");
  });
  if (!outcome.result) {
    GTEST_SKIP() << outcome.problem;
  }
  if (outcome.result->rfind("skip ", 0) == 0) {
    GTEST_SKIP() << *outcome.result;
  }
  // A mount point can't be removed while it is in use, which gives EBUSY. The expected text says
  // that the mounted file was kept and that the file beside it was still removed.
  EXPECT_EQ(*outcome.result, std::to_string(EBUSY) + " kept sibling-gone");
}

}  // namespace
}  // namespace corvane::platform
