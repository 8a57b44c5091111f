/*
 * Wraps fsync and syncfs so that a failed flush becomes an exception instead of passing unnoticed.
 */
#include "platform/files/durability.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/errors.h"
#include "platform/files/unique_fd.h"

namespace corvane::platform {

void flushToDisk(int fd, const std::filesystem::path& path) {
  if (::fsync(fd) != 0) {
    throw FileSystemError(errno, true, "flush", path);
  }
}

void flushToDisk(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO planted under the name must not hang the open.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    throw FileSystemError(errno, true, "flush", path);
  }
  // A read-only descriptor is enough for fsync, which lets this overload serve folders too, as
  // they cannot be opened for writing. The descriptor closes on return or throw.
  flushToDisk(fd.get(), path);
}

void flushFileSystem(int fd, const std::filesystem::path& path) {
  if (::syncfs(fd) != 0) {
    throw FileSystemError(errno, true, "flush the file system of", path);
  }
}

}  // namespace corvane::platform
