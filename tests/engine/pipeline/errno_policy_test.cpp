// The rows of the errno policy that the attempt's lock step uses: which kind each error number
// is, and the rule that goes into the reason.
#include "engine/errno_policy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace corvane {
namespace {

TEST(ErrnoPolicy, OpeningTheLockFile) {
  struct Case {
    int errorNumber;
    bool atFolder;
    InstallerFailure failure;
    std::string rule;
  };
  const Case cases[] = {
      // The folder itself: the user's to fix, whatever the number.
      {ENOENT, true, InstallerFailure::permissionDenied,
       "an applications folder that cannot be opened is the user's to fix"},
      {ENOTDIR, true, InstallerFailure::permissionDenied,
       "an applications folder that cannot be opened is the user's to fix"},
      {EACCES, true, InstallerFailure::permissionDenied,
       "an applications folder that cannot be opened is the user's to fix"},
      // The lock file in it.
      {EACCES, false, InstallerFailure::permissionDenied,
       "the applications folder refuses this user the lock file"},
      {EPERM, false, InstallerFailure::permissionDenied,
       "the applications folder refuses this user the lock file"},
      {EROFS, false, InstallerFailure::permissionDenied,
       "the applications folder lies on a read-only file system"},
      {EIO, false, InstallerFailure::failed, "the lock file cannot be opened"},
      {ENXIO, false, InstallerFailure::failed, "the lock file cannot be opened"},
  };
  for (const Case& row : cases) {
    const ErrnoRow found = lockFileFailure(row.errorNumber, row.atFolder);
    EXPECT_EQ(found.errorNumber, row.errorNumber);
    EXPECT_EQ(found.failure, row.failure) << row.errorNumber << " " << row.atFolder;
    EXPECT_EQ(found.rule, row.rule) << row.errorNumber << " " << row.atFolder;
  }
}

}  // namespace
}  // namespace corvane
