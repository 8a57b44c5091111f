// Taking the installation lock without waiting tells a lock held elsewhere from a call that
// failed, and names the failure's errno.
#include "platform/locking/installation_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

using testing::TemporaryDirectory;

TEST(InstallationLock, TakenHeldElsewhereOrFailedWithItsErrno) {
  TemporaryDirectory folder;
  LockFileOpening first = openLockFile(folder.path(), ".lock");
  ASSERT_TRUE(first.file) << first.problem;
  const LockResult taken = lockExclusiveWithoutWaiting(first.file);
  EXPECT_TRUE(taken.taken());
  EXPECT_EQ(taken.errorNumber, 0);

  // Another open file of the same lock, as another installer has it.
  LockFileOpening second = openLockFile(folder.path(), ".lock");
  ASSERT_TRUE(second.file) << second.problem;
  const LockResult held = lockExclusiveWithoutWaiting(second.file);
  EXPECT_FALSE(held.taken());
  EXPECT_TRUE(held.heldElsewhere());
  EXPECT_EQ(held.errorNumber, EWOULDBLOCK);
  EXPECT_FALSE(tryLockExclusive(second.file));

  // A descriptor that cannot carry a lock at all: a failure of the call, not a holder.
  const UniqueFd pathOnly(::open(folder.path().c_str(), O_PATH | O_CLOEXEC));
  ASSERT_TRUE(pathOnly);
  const LockResult failed = lockExclusiveWithoutWaiting(pathOnly);
  EXPECT_FALSE(failed.taken());
  EXPECT_FALSE(failed.heldElsewhere());
  EXPECT_EQ(failed.errorNumber, EBADF);

  // Closing the holder's descriptor releases it.
  first.file.reset();
  EXPECT_TRUE(lockExclusiveWithoutWaiting(second.file).taken());
}

}  // namespace
}  // namespace corvane::platform
