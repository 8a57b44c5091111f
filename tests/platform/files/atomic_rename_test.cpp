/*
 * Checks the two modes of the atomic rename: an exchange needs both names to exist and swaps them,
 * an exclusive rename needs the new name to be free. Failures are compared as error numbers, with
 * 0 for a call that threw nothing. After each refusal the source is read again to show that it did
 * not move.
 */
#include "platform/files/atomic_rename.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/outcome/outcome.h"
#include "tests/support/process/child_process.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::errorNumberOf;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// The steps build on each other. After the exchange, folder a holds "b", and that content is what
// later arrives in c.
TEST(AtomicRename, ExchangeSwapsTwoItemsAndExclusiveNeverReplaces) {
  TemporaryDirectory folder;
  writeFile(folder / "a/which", "a");
  writeFile(folder / "b/which", "b");
  EXPECT_EQ(
      errorNumberOf([&] { renameAtomically(folder / "a", folder / "b", RenameMode::exchange); }),
      0);
  EXPECT_EQ(readFile(folder / "a/which"), "b");
  EXPECT_EQ(readFile(folder / "b/which"), "a");

  EXPECT_EQ(
      errorNumberOf([&] { renameAtomically(folder / "a", folder / "b", RenameMode::exclusive); }),
      EEXIST);
  EXPECT_EQ(readFile(folder / "a/which"), "b");
  EXPECT_EQ(
      errorNumberOf([&] { renameAtomically(folder / "a", folder / "c", RenameMode::exclusive); }),
      0);
  EXPECT_FALSE(fs::exists(folder / "a"));
  EXPECT_EQ(readFile(folder / "c/which"), "b");

  // An exchange has no second item to swap with here, so it must fail and not turn into a plain
  // move.
  EXPECT_EQ(errorNumberOf(
                [&] { renameAtomically(folder / "c", folder / "missing", RenameMode::exchange); }),
            ENOENT);
  EXPECT_EQ(readFile(folder / "c/which"), "b");
}

TEST(AtomicRename, MovesALinkItselfNotItsTarget) {
  TemporaryDirectory folder;
  writeFile(folder / "target/which", "target");
  fs::create_directory_symlink(folder / "target", folder / "link");
  writeFile(folder / "other/which", "other");
  EXPECT_EQ(errorNumberOf(
                [&] { renameAtomically(folder / "link", folder / "other", RenameMode::exchange); }),
            0);
  // The names have traded places: "other" is now the link and "link" the real folder. The second
  // check uses symlink_status because a link to a folder would otherwise pass as one.
  EXPECT_TRUE(fs::is_symlink(folder / "other"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder / "link")));
  EXPECT_EQ(readFile(folder / "target/which"), "target");
}

TEST(AtomicRename, RefusesToCrossFileSystems) {
  TemporaryDirectory folder;
  writeFile(folder / "staged/which", "new");
  fs::create_directories(folder / "volume");
  // The mount is made within the callback and the outcome comes back as text. The "skip " prefix
  // separates a mount that could not be made from a rename that gave the wrong error.
  const auto outcome = testing::runWithPrivateMounts([&]() -> std::string {
    if (auto problem = testing::mountTemporaryFileSystem((folder / "volume").string());
        !problem.empty()) {
      return "skip " + problem;
    }
    return std::to_string(errorNumberOf([&] {
      renameAtomically(folder / "staged", folder / "volume/placed", RenameMode::exclusive);
    }));
  });
  if (!outcome.result) {
    GTEST_SKIP() << outcome.problem;
  }
  if (outcome.result->rfind("skip ", 0) == 0) {
    GTEST_SKIP() << *outcome.result;
  }
  // A rename can't cross file systems. EXDEV must reach the caller, and there must be no silent
  // copy, which would not be atomic.
  EXPECT_EQ(*outcome.result, std::to_string(EXDEV));
  EXPECT_EQ(readFile(folder / "staged/which"), "new");
}

}  // namespace
}  // namespace corvane::platform
