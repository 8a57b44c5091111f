/*
 * Checks the search for leftover directories by name prefix. A result must be a real directory,
 * carry the prefix and belong to the current user, and a folder that can't be listed gives an
 * empty result instead of an error. The decoys each break one of these rules.
 */
#include "platform/files/own_directories.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tests/support/process/child_process.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

TEST(OwnDirectories, OnlyThisUsersDirectoriesWithThePrefixAndNoLinks) {
  TemporaryDirectory folder;
  const fs::path outside = folder / "outside";
  fs::create_directories(outside);
  fs::create_directory(folder / ".corvane-install-mine");
  fs::create_directory(folder / ".corvane-install-also");
  fs::create_directory(folder / ".corvane-other");
  fs::create_directory(folder / "corvane-install-no-dot");
  testing::writeFile(folder / ".corvane-install-file", "x");
  fs::create_directory_symlink(outside, folder / ".corvane-install-link");
  // Giving a directory to another user takes root. Without it the ownership rule is left out and
  // the test ends as skipped, after its other checks have run.
  const bool root = ::geteuid() == 0;
  if (root) {
    fs::create_directory(folder / ".corvane-install-theirs");
    ASSERT_EQ(::chown((folder / ".corvane-install-theirs").c_str(), testing::unprivilegedUser,
                      testing::unprivilegedGroup),
              0);
  }

  std::vector<fs::path> found = ownDirectoriesNamed(folder.path(), ".corvane-install-");
  // The order of a directory listing is not defined, so the result is sorted before it is
  // compared.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<fs::path>{folder / ".corvane-install-also",
                                          folder / ".corvane-install-mine"}));
  if (!root) {
    GTEST_SKIP() << "another user's directory needs root to make; the rest passed";
  }
}

TEST(OwnDirectories, FolderThatCannotBeListedGivesNothing) {
  TemporaryDirectory folder;
  EXPECT_TRUE(ownDirectoriesNamed(folder / "absent", ".").empty());
  fs::create_directory(folder / "real");
  fs::create_directory(folder / "real/.a");
  fs::create_directory_symlink(folder / "real", folder / "link");
  EXPECT_TRUE(ownDirectoriesNamed(folder / "link", ".").empty()) << "a linked folder was read";
  // The same folder under its real name does give a result, so the empty one above is due to the
  // link. The prefix "." also fits the entries for the folder itself and its parent, which must
  // not be listed.
  EXPECT_EQ(ownDirectoriesNamed(folder / "real", "."), std::vector<fs::path>{folder / "real/.a"});
}

}  // namespace
}  // namespace corvane::platform
