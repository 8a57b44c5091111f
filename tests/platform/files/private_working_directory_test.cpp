/*
 * Checks that work can run with its own current folder while the caller's stays as it was. The
 * callback still shares memory with the test, so it reports through captured variables, and its
 * exceptions reach the caller with their type.
 */
#include "platform/files/private_working_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "foundation/errors.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(PrivateWorkingDirectory, TheWorkRunsInTheFolderAndNothingElseMoves) {
  testing::TemporaryDirectory root;
  fs::create_directories(root / "inside");
  const fs::path before = fs::current_path();
  // A known mask is set first, so the value checked afterwards does not depend on the environment.
  const mode_t umaskBefore = ::umask(022);
  fs::path seen;
  runInPrivateWorkingDirectory(root / "inside", [&] {
    seen = fs::current_path();
    // Relative names land in the folder; a umask set here stays here.
    std::ofstream("relative.txt") << "x";
    ::umask(077);
  });
  // The mask can't be read without setting it. This one call fetches the current value and
  // restores the original.
  const mode_t umaskAfter = ::umask(umaskBefore);
  // The current folder is reported with links resolved, so the expected path has to be resolved
  // too.
  EXPECT_EQ(seen, fs::canonical(root / "inside"));
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_EQ(umaskAfter, 022u);
  EXPECT_EQ(testing::readFile(root / "inside/relative.txt"), "x");
}

TEST(PrivateWorkingDirectory, RethrowsWhatTheWorkThrewAndRefusesALink) {
  testing::TemporaryDirectory root;
  fs::create_directories(root / "inside");
  EXPECT_THROW(runInPrivateWorkingDirectory(root / "inside", [] { throw std::logic_error("x"); }),
               std::logic_error);

  fs::create_directory_symlink(root / "inside", root / "link");
  // Shows that the refusal comes before the work starts and not after it ran in the wrong folder.
  bool ran = false;
  try {
    runInPrivateWorkingDirectory(root / "link", [&] { ran = true; });
    ADD_FAILURE() << "entered a link";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.errorNumber(), ENOTDIR);  // O_NOFOLLOW with O_DIRECTORY
    EXPECT_FALSE(error.fromWriting());
  }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace corvane::platform
