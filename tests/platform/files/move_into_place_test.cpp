/*
 * Checks that a finished file takes over a name whatever stood there before, and that item kinds
 * are told apart without following links. moveIntoPlace returns true when the item itself was
 * moved and false when another volume forced a copy. The tests keep a precious file outside the
 * destination, so a removal that followed a link would be noticed.
 */
#include "platform/files/move_into_place.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/errors.h"
#include "platform/files/item_kind.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::errorNumberOf;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// Each case prepares the destination in its own way, then goes through the same move and the same
// checks. A fresh root for each keeps what one case left behind out of the next.
TEST(MoveIntoPlace, ReplacesWhateverIsInTheWayWithoutFollowingLinks) {
  struct Case {
    const char* name;
    std::function<void(const TemporaryDirectory&, const fs::path& to)> inTheWay;
  };
  const Case cases[] = {
      {"nothing", [](const auto&, const auto&) {}},
      {"a file", [](const auto&, const auto& to) { writeFile(to, "old"); }},
      {"a tree with a link out",
       [](const auto& root, const auto& to) {
         // A plain rename can't put a file over a folder with content, so the old tree has to be
         // cleared away. The link inside it leads to the precious file's folder.
         writeFile(to / "inside/file", "old");
         fs::create_directory_symlink(root / "outside", to / "inside/link");
       }},
      {"a link to a folder outside",
       [](const auto& root, const auto& to) {
         fs::create_directory_symlink(root / "outside", to);
       }},
      {"a dangling link",
       [](const auto& root, const auto& to) { fs::create_symlink(root / "gone", to); }},
  };
  for (const auto& row : cases) {
    TemporaryDirectory root;
    writeFile(root / "outside/keep", "precious");
    writeFile(root / "download", "new");
    const fs::path to = root / "Corvane.zip";
    row.inTheWay(root, to);
    EXPECT_TRUE(moveIntoPlace(root / "download", to)) << row.name;
    // A link would count as other too, so the kind alone proves little. Together with the new
    // content and the untouched outside file it shows that the name now holds the moved file.
    EXPECT_EQ(itemKindAt(to), ItemKind::other) << row.name;
    EXPECT_EQ(readFile(to), "new") << row.name;
    EXPECT_EQ(itemKindAt(root / "download"), ItemKind::nothing) << row.name;
    EXPECT_EQ(readFile(root / "outside/keep"), "precious") << row.name;
  }
}

TEST(MoveIntoPlace, FailuresAreFileSystemErrorsFromWriting) {
  TemporaryDirectory root;
  writeFile(root / "download", "new");
  // The first call lacks the destination's folder and the second lacks the source. Both give
  // ENOENT, so the number does not say which side is missing.
  EXPECT_EQ(errorNumberOf([&] { moveIntoPlace(root / "download", root / "missing/Corvane.zip"); }),
            ENOENT);
  EXPECT_EQ(errorNumberOf([&] { moveIntoPlace(root / "no-download", root / "Corvane.zip"); }),
            ENOENT);
  try {
    moveIntoPlace(root / "download", root / "missing/Corvane.zip");
  } catch (const FileSystemError& error) {
    EXPECT_TRUE(error.fromWriting());
    // The error names the destination, not the source, when the destination's folder is missing.
    EXPECT_EQ(error.path(), root / "missing/Corvane.zip");
  }
  EXPECT_EQ(readFile(root / "download"), "new");  // nothing moved
}

TEST(MoveIntoPlace, AnotherVolumeGetsACopy) {
  TemporaryDirectory root;
  const fs::path other = "/dev/shm";
  struct stat here {};
  struct stat there {};
  // A differing device number is what makes these two volumes. If they are equal a rename would
  // succeed and the copy would never be tried.
  if (::stat(root.path().c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "no second volume at " << other;
  }
  std::string pattern = (other / "corvane-test-XXXXXX").string();
  // mkdtemp replaces the X characters in the string itself, so the path may be built from it just
  // after this call.
  if (::mkdtemp(pattern.data()) == nullptr) {
    GTEST_SKIP() << "cannot make a folder in " << other;
  }
  const fs::path target = pattern;
  writeFile(root / "download", "new");
  // False is a success here: the content arrived, but as a copy.
  EXPECT_FALSE(moveIntoPlace(root / "download", target / "Corvane.zip"));
  EXPECT_EQ(readFile(target / "Corvane.zip"), "new");
  // This folder lies outside the temporary root, so it has to be removed by hand.
  fs::remove_all(target);
}

TEST(ItemKind, TellsNothingFoldersAndEverythingElseApartWithoutFollowingLinks) {
  TemporaryDirectory root;
  writeFile(root / "file", "x");
  fs::create_directory(root / "folder");
  fs::create_directory_symlink(root / "folder", root / "link");
  struct Case {
    fs::path path;
    ItemKind kind;
  };
  // A link to a folder counts as other, not as a directory, so code that walks directories by this
  // kind does not walk into the link's target.
  const Case cases[] = {
      {root / "missing", ItemKind::nothing},    {root / "missing/below", ItemKind::nothing},
      {root / "file/below", ItemKind::nothing},  // ENOTDIR: nothing can be there
      {root / "file", ItemKind::other},         {root / "folder", ItemKind::directory},
      {root / "link", ItemKind::other},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(itemKindAt(row.path), row.kind) << row.path;
  }
}

}  // namespace
}  // namespace corvane::platform
