/*
 * Checks the making of folders that may already exist, both for one last component and for a whole
 * tree. The result tells whether the folder was made; something already there, whatever its kind,
 * gives false and is left untouched. Real failures arrive as FileSystemError, and the tests look
 * at its number and at whether it came from writing.
 */
#include "platform/files/missing_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "foundation/errors.h"
#include "tests/support/process/child_process.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// Uses lstat, so a link would show its own mode and not its target's. The mask keeps the set-id
// and sticky bits, so an unexpected one would fail the comparison.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// The umask for the length of one test.
class Umask {
 public:
  // umask sets the new mask and returns the old one in a single call, and the destructor puts that
  // back. The mask belongs to the whole process, so it would otherwise leak into later tests.
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(MissingFolder, MakesTheLastComponentWithItsModeWhateverTheUmask) {
  TemporaryDirectory folder;
  const fs::path made = folder / "Applications";
  {
    // Under this mask a plain mkdir with 0755 would give 0755 & ~077 = 0700. The expected 0755
    // therefore needs the mode to be set apart from the creation.
    const Umask strict(077);
    EXPECT_TRUE(makeFolderIfMissing(made, 0755));
  }
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_EQ(modeOf(made), 0755u);
  struct stat status {};
  ASSERT_EQ(::stat(made.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, ::geteuid());

  // Already there: left as it is, even with another mode.
  ASSERT_EQ(::chmod(made.c_str(), 0700), 0);
  EXPECT_FALSE(makeFolderIfMissing(made, 0755));
  EXPECT_EQ(modeOf(made), 0700u);
}

// False does not promise a usable folder: a link and a regular file give it too. A caller has to
// open the path to learn what is there.
TEST(MissingFolder, WhatIsAlreadyThereIsLeftForTheOpenToJudge) {
  TemporaryDirectory folder;
  fs::create_directory(folder / "elsewhere");
  fs::create_directory_symlink(folder / "elsewhere", folder / "link");
  testing::writeFile(folder / "file", "x");
  EXPECT_FALSE(makeFolderIfMissing(folder / "link", 0755));
  EXPECT_TRUE(fs::is_symlink(folder / "link"));
  EXPECT_FALSE(makeFolderIfMissing(folder / "file", 0755));
  EXPECT_TRUE(fs::is_regular_file(folder / "file"));
}

TEST(MissingFolder, OnlyTheLastComponentIsMade) {
  TemporaryDirectory folder;
  try {
    // Two components are missing. The call must fail on the absent parent and not make it along
    // the way.
    makeFolderIfMissing(folder / "no home" / "Applications", 0755);
    FAIL() << "a folder was made in a missing parent";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.errorNumber(), ENOENT);
    EXPECT_TRUE(error.fromWriting());
  }
  EXPECT_FALSE(fs::exists(folder / "no home"));
}

TEST(MissingFolder, AParentThatRefusesWritingRefusesTheFolder) {
  TemporaryDirectory folder;
  const fs::path home = folder / "home";
  fs::create_directory(home);
  // Lets the unprivileged user reach home, so that EACCES can come just from its missing write
  // permission.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(home.c_str(), 0555), 0);
  // As root the permission would not be checked: the body runs as the unprivileged user.
  const testing::ChildOutcome outcome = testing::runAsUnprivilegedUser([&] {
    try {
      makeFolderIfMissing(home / "Applications", 0755);
      return std::string("made");
    } catch (const FileSystemError& error) {
      // Both properties of the error are packed into one string, as text is what the callback
      // returns. On success it would be "made".
      return std::to_string(error.errorNumber()) + (error.fromWriting() ? " writing" : " reading");
    }
  });
  if (!outcome.result) {
    GTEST_SKIP() << "cannot run as the unprivileged user: " << outcome.problem;
  }
  EXPECT_EQ(*outcome.result, std::to_string(EACCES) + " writing");
  EXPECT_FALSE(fs::exists(home / "Applications"));
}

TEST(MissingFolder, ATreeGetsEveryMissingComponent) {
  TemporaryDirectory folder;
  fs::create_directory(folder / "home");
  ASSERT_EQ(::chmod((folder / "home").c_str(), 0750), 0);
  // The trailing slash leaves an empty last component, which must not count as another folder to
  // make or cause a failure.
  makeFolderTreeIfMissing(folder / "home/.local/share/applications/", 0700);
  for (const char* made : {"home/.local", "home/.local/share", "home/.local/share/applications"}) {
    EXPECT_TRUE(fs::is_directory(folder / made)) << made;
    EXPECT_EQ(modeOf(folder / made), 0700u) << made;
  }
  // The folder that was there before keeps its own mode; 0700 is for the new ones.
  EXPECT_EQ(modeOf(folder / "home"), 0750u);
  // Again: nothing to make, nothing fails.
  EXPECT_NO_THROW(makeFolderTreeIfMissing(folder / "home/.local/share/applications", 0700));

  testing::writeFile(folder / "home/blocked", "x");
  // A regular file stands where a parent folder is needed. Unlike a file at the last component of
  // makeFolderIfMissing, this can't be passed over.
  EXPECT_THROW(makeFolderTreeIfMissing(folder / "home/blocked/applications", 0700),
               FileSystemError);
}

}  // namespace
}  // namespace corvane::platform
