#include "platform/locking/installation_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace corvane::platform {
namespace {

LockFileOpening refused(int errorNumber, std::string problem) {
  LockFileOpening opening;
  opening.errorNumber = errorNumber;
  opening.problem = std::move(problem);
  return opening;
}

LockFileOpening failed(int errorNumber, std::string what) {
  return refused(errorNumber, std::move(what) + ": " + std::strerror(errorNumber));
}

LockFileOpening refusedFolder(int errorNumber, std::string what) {
  LockFileOpening opening =
      errorNumber != 0 ? failed(errorNumber, std::move(what)) : refused(0, std::move(what));
  opening.atFolder = true;
  return opening;
}

LockFileOpening opened(UniqueFd file, std::string cleared) {
  LockFileOpening opening;
  opening.file = std::move(file);
  opening.cleared = std::move(cleared);
  return opening;
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// What an item is, in a reason's words.
std::string kindOf(const struct stat& status) {
  if (S_ISLNK(status.st_mode)) {
    return "a symbolic link";
  }
  if (S_ISDIR(status.st_mode)) {
    return "a folder";
  }
  if (S_ISFIFO(status.st_mode)) {
    return "a FIFO";
  }
  if (S_ISREG(status.st_mode)) {
    return "a file";
  }
  return "a special file";
}

// A folder whose group or others may write it: anyone there can plant an item under the lock
// file's name.
bool othersMayWrite(const struct stat& folder) {
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Moves a planted folder out of the lock file's way, under a name of its own.
int moveAside(int directory, const std::string& name) {
  std::random_device random;
  for (int tries = 0; tries < 8; ++tries) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".aside-%08x", static_cast<unsigned>(random()));
    const std::string aside = name + suffix;
    if (::renameat2(directory, name.c_str(), directory, aside.c_str(), RENAME_NOREPLACE) == 0) {
      return 0;
    }
    if (errno != EEXIST) {
      return errno;
    }
  }
  return EEXIST;
}

}  // namespace

LockFileOpening openLockFile(const std::filesystem::path& folder, std::string_view name) {
  const UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat folderStatus {};
  if (!directory || ::fstat(directory.get(), &folderStatus) != 0) {
    return refusedFolder(errno, "the applications folder " + folder.string() + " cannot be opened");
  }
  // Anyone may replace what lies in a folder that everyone may write and that is not sticky:
  // the app there could be swapped under its user, so such a folder serves no one.
  if ((folderStatus.st_mode & S_IWOTH) != 0 && (folderStatus.st_mode & S_ISVTX) == 0) {
    return refusedFolder(0, "the applications folder " + folder.string() + " has mode " +
                                octal(folderStatus.st_mode) +
                                ": anyone may write it and replace the app in it; remove "
                                "others' write permission (chmod o-w) or make it sticky "
                                "(chmod +t)");
  }
  // The lock file is the folder owner's: only that user, or root on that user's behalf, can make
  // or open it. Anyone else would leave a file of their own that refuses the owner later.
  const uid_t user = ::geteuid();
  if (user != 0 && user != folderStatus.st_uid) {
    return refusedFolder(0, "the applications folder " + folder.string() + " belongs to user " +
                                std::to_string(folderStatus.st_uid) +
                                "; only that user, or root, can install into it");
  }
  const std::string fileName(name);
  const std::string shown = (folder / fileName).string();
  // O_NONBLOCK: a FIFO planted under the name must not hang the open.
  constexpr int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  std::string cleared;
  // A squatter may plant again as soon as its item is gone; a few rounds, then the run gives up.
  for (int round = 0; round < 4; ++round) {
    UniqueFd file(::openat(directory.get(), fileName.c_str(), flags | O_CREAT | O_EXCL, 0600));
    if (file) {
      if (user != folderStatus.st_uid &&
          ::fchown(file.get(), folderStatus.st_uid, static_cast<gid_t>(-1)) != 0) {
        const int error = errno;
        // Not left behind: a file of root's would refuse the owner's next run.
        ::unlinkat(directory.get(), fileName.c_str(), 0);
        return failed(error, "the lock file " + shown + " cannot be given to the folder's owner");
      }
      return opened(std::move(file), cleared);
    }
    if (errno != EEXIST) {
      return failed(errno, "the lock file " + shown + " cannot be opened");
    }
    struct stat there {};
    if (::fstatat(directory.get(), fileName.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) {
        continue;  // it went meanwhile
      }
      return failed(errno, "the lock file " + shown + " cannot be examined");
    }
    const bool owners = S_ISREG(there.st_mode) && there.st_uid == folderStatus.st_uid;
    if (owners) {
      file = UniqueFd(::openat(directory.get(), fileName.c_str(), flags));
      struct stat status {};
      if (!file) {
        if (errno == ENOENT || errno == ELOOP) {
          continue;  // replaced meanwhile
        }
        return failed(errno, "the lock file " + shown + " cannot be opened");
      }
      if (::fstat(file.get(), &status) != 0) {
        return failed(errno, "the lock file " + shown + " cannot be examined");
      }
      if (status.st_dev != there.st_dev || status.st_ino != there.st_ino) {
        continue;  // replaced between the look and the open
      }
      // Whoever can open the file can hold the lock: nobody but its owner may.
      if ((status.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0) {
        return failed(errno, "the lock file " + shown + " cannot be made private");
      }
      return opened(std::move(file), cleared);
    }
    const std::string what = "the lock file " + shown + " is " + kindOf(there) + " of user " +
                             std::to_string(there.st_uid);
    if (!othersMayWrite(folderStatus)) {
      // Only the folder's owner, or root, can have put it there: it is refused as it is.
      if (S_ISLNK(there.st_mode)) {
        return refused(0, "the lock file " + shown + " is a symbolic link");
      }
      if (!S_ISREG(there.st_mode)) {
        return refused(0, "the lock file " + shown + " is not a regular file");
      }
      return refused(
          0, "the lock file " + shown + " belongs to user " + std::to_string(there.st_uid) +
                 ", not to the applications folder's owner " + std::to_string(folderStatus.st_uid));
    }
    // In a shared folder it is another user's plant: it goes (the folder's owner may remove any
    // item of a sticky folder), and the lock file is made again.
    const int error = S_ISDIR(there.st_mode)
                          ? moveAside(directory.get(), fileName)
                          : (::unlinkat(directory.get(), fileName.c_str(), 0) == 0 ? 0 : errno);
    if (error == ENOENT) {
      continue;
    }
    if (error != 0) {
      return refused(error, what + ", in a folder others may write, and cannot be removed (" +
                                std::strerror(error) + "); ask user " +
                                std::to_string(there.st_uid) +
                                " or the administrator to remove it");
    }
    cleared += (cleared.empty() ? "" : "; ") + what + ", removed";
  }
  return refused(0, "the lock file " + shown +
                        " is planted again each time it is removed; ask the administrator to "
                        "find who does it");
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
