#include "platform/locking/installation_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace corvane::platform {

UniqueFd openFolderForLocking(const std::filesystem::path& folder) {
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool tryLockExclusive(const UniqueFd& folder) {
  int result = 0;
  do {
    result = ::flock(folder.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

}  // namespace corvane::platform
