/*
 * Checks that a LockedDirectory takes its final name, is private to its user and stays locked as
 * long as the object lives, and that lockAbandonedDirectory gets the lock only once nobody holds
 * it. Creation failures are checked for what they leave on disk as well as for the error.
 */
#include "platform/locking/locked_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "foundation/errors.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// Probes by trying to take the lock. A lock won here is dropped with the temporary result, so the
// probe leaves the directory free. Links, files and missing paths also give true, so a false
// result is the more telling one.
bool isLockedByAnyone(const fs::path& directory) {
  return !lockAbandonedDirectory(directory);
}

TEST(LockedDirectory, ItsNameAppearsOnlyWithTheLockHeldAndTheLockGoesWithTheObject) {
  TemporaryDirectory parent;
  // Optional, so that reset() can end the object's life in the middle of the test.
  std::optional<LockedDirectory> directory =
      LockedDirectory::create(parent.path(), ".work-one", ".pending-one");
  EXPECT_EQ(directory->path(), parent / ".work-one");
  EXPECT_TRUE(fs::is_directory(parent / ".work-one"));
  EXPECT_FALSE(fs::exists(parent / ".pending-one"));
  struct stat status {};
  ASSERT_EQ(::stat(directory->path().c_str(), &status), 0);
  // The mask keeps the set-id and sticky bits too, so this demands exactly 0700 and nothing more.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  // Another descriptor, as another process would open it, cannot take the lock.
  EXPECT_TRUE(isLockedByAnyone(directory->path()));

  directory.reset();
  EXPECT_TRUE(fs::is_directory(parent / ".work-one")) << "the directory goes with its owner only";
  EXPECT_FALSE(isLockedByAnyone(parent / ".work-one"));
}

TEST(LockedDirectory, NameInUseFailsAndLeavesNothingBehind) {
  TemporaryDirectory parent;
  fs::create_directory(parent / ".work-taken");
  try {
    LockedDirectory::create(parent.path(), ".work-taken", ".pending-taken");
    FAIL() << "an existing item was replaced";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.errorNumber(), EEXIST);
    EXPECT_TRUE(error.fromWriting());
  }
  EXPECT_FALSE(fs::exists(parent / ".pending-taken"));
  EXPECT_TRUE(fs::is_empty(parent / ".work-taken"));
}

TEST(LockedDirectory, MissingParentFails) {
  TemporaryDirectory parent;
  EXPECT_THROW(LockedDirectory::create(parent / "absent", ".work", ".pending"), FileSystemError);
  EXPECT_FALSE(fs::exists(parent / "absent"));
}

TEST(LockedDirectory, AbandonedLockIsRefusedForLinksAndFiles) {
  TemporaryDirectory parent;
  fs::create_directory(parent / "real");
  fs::create_directory_symlink(parent / "real", parent / "link");
  testing::writeFile(parent / "file", "x");
  // The temporary result is gone at the end of this statement, which frees the lock for the later
  // attempt on the same directory.
  EXPECT_TRUE(lockAbandonedDirectory(parent / "real"));
  EXPECT_FALSE(lockAbandonedDirectory(parent / "link"));
  EXPECT_FALSE(lockAbandonedDirectory(parent / "file"));
  EXPECT_FALSE(lockAbandonedDirectory(parent / "absent"));
  // While one sweeper holds it, a second one gets nothing.
  const UniqueFd first = lockAbandonedDirectory(parent / "real");
  ASSERT_TRUE(first);
  EXPECT_FALSE(lockAbandonedDirectory(parent / "real"));
}

}  // namespace
}  // namespace corvane::platform
