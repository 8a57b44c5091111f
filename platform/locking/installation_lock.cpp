#include "platform/locking/installation_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::platform {
namespace {

LockFileOpening failed(int errorNumber, std::string what) {
  return {UniqueFd(), errorNumber, std::move(what) + ": " + std::strerror(errorNumber)};
}

}  // namespace

LockFileOpening openLockFile(const std::filesystem::path& folder, std::string_view name) {
  const UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat folderStatus {};
  if (!directory || ::fstat(directory.get(), &folderStatus) != 0) {
    LockFileOpening opening =
        failed(errno, "the applications folder " + folder.string() + " cannot be opened");
    opening.atFolder = true;
    return opening;
  }
  const std::string fileName(name);
  const std::string shown = (folder / fileName).string();
  // O_NONBLOCK: a FIFO planted under the name must not hang the open.
  constexpr int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  bool made = true;
  UniqueFd file(::openat(directory.get(), fileName.c_str(), flags | O_CREAT | O_EXCL, 0600));
  if (!file && errno == EEXIST) {
    made = false;
    file = UniqueFd(::openat(directory.get(), fileName.c_str(), flags));
  }
  if (!file) {
    if (errno == ELOOP) {
      return {UniqueFd(), 0, "the lock file " + shown + " is a symbolic link"};
    }
    return failed(errno, "the lock file " + shown + " cannot be opened");
  }
  if (made && ::geteuid() != folderStatus.st_uid &&
      ::fchown(file.get(), folderStatus.st_uid, static_cast<gid_t>(-1)) != 0) {
    return failed(errno, "the lock file " + shown + " cannot be given to the folder's owner");
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return failed(errno, "the lock file " + shown + " cannot be examined");
  }
  if (!S_ISREG(status.st_mode)) {
    return {UniqueFd(), 0, "the lock file " + shown + " is not a regular file"};
  }
  if (status.st_uid != folderStatus.st_uid) {
    return {UniqueFd(), 0,
            "the lock file " + shown + " belongs to user " + std::to_string(status.st_uid) +
                ", not to the applications folder's owner " + std::to_string(folderStatus.st_uid)};
  }
  // Whoever can open the file can hold the lock: nobody but its owner may.
  if ((status.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0) {
    return failed(errno, "the lock file " + shown + " cannot be made private");
  }
  return {std::move(file), 0, {}};
}

UniqueFd openFolderForLocking(const std::filesystem::path& folder) {
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

LockResult lockExclusiveWithoutWaiting(const UniqueFd& file) {
  int result = 0;
  do {
    result = ::flock(file.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return {result == 0 ? 0 : errno};
}

bool tryLockExclusive(const UniqueFd& file) {
  return lockExclusiveWithoutWaiting(file).taken();
}

}  // namespace corvane::platform
