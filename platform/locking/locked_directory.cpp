#include "platform/locking/locked_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/errors.h"
#include "platform/files/atomic_rename.h"
#include "platform/locking/installation_lock.h"
#include "platform/system/private_directory.h"

namespace corvane::platform {
namespace {

// Another process clearing abandoned directories may take a pending one between its creation and
// its lock; the creator then starts again. It cannot happen more than a few times in a row.
constexpr int creationTries = 8;

}  // namespace

LockedDirectory LockedDirectory::create(const std::filesystem::path& parent, std::string_view name,
                                        std::string_view pendingName) {
  const std::filesystem::path pending = parent / std::filesystem::path(pendingName);
  const std::filesystem::path directory = parent / std::filesystem::path(name);
  for (int attempt = 1;; ++attempt) {
    createPrivateDirectory(parent, pendingName);
    UniqueFd lock = openFolderForLocking(pending);
    int errorNumber = errno;
    if (lock && !tryLockExclusive(lock)) {
      errorNumber = EWOULDBLOCK;
      lock.reset();
    }
    if (lock) {
      try {
        renameAtomically(pending, directory, RenameMode::exclusive);
        return LockedDirectory(directory, std::move(lock));
      } catch (const FileSystemError& error) {
        errorNumber = error.errorNumber();
      }
    }
    // Gone or taken by a sweeper (which then removes it), or the final name is in use.
    ::rmdir(pending.c_str());
    const bool sweptMeanwhile = errorNumber == ENOENT || errorNumber == EWOULDBLOCK;
    if (!sweptMeanwhile || attempt == creationTries) {
      throw FileSystemError(errorNumber, true, "create directory", directory);
    }
  }
}

UniqueFd lockAbandonedDirectory(const std::filesystem::path& directory) {
  UniqueFd lock = openFolderForLocking(directory);
  if (!lock || !tryLockExclusive(lock)) {
    return UniqueFd();
  }
  return lock;
}

}  // namespace corvane::platform
