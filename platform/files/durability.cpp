#include "platform/files/durability.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/unique_fd.h"

namespace corvane::platform {

int flushToDisk(int fd) {
  return ::fsync(fd) == 0 ? 0 : errno;
}

int flushToDisk(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO planted under the name must not hang the open.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    return errno;
  }
  return flushToDisk(fd.get());
}

int flushFileSystem(int fd) {
  return ::syncfs(fd) == 0 ? 0 : errno;
}

}  // namespace corvane::platform
