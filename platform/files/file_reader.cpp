/*
 * Queries a file's size by path and reads a file in chunks through an owned descriptor, throwing
 * when a system call fails.
 */
#include "platform/files/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/errors.h"

namespace corvane::platform {

std::optional<std::int64_t> fileSize(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    throw FileSystemError(errno, false, "read the size of", path);
  }
  if (!S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(status.st_size);
}

FileReader::FileReader(const std::filesystem::path& path)
    : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (!fd_) {
    throw FileSystemError(errno, false, "open", path);
  }
}

std::size_t FileReader::read(std::span<unsigned char> buffer) {
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    // A signal that arrives before any byte was read is retried. A short read is returned as it
    // is, so callers loop until 0; an empty `buffer` also gives 0, which looks like the end.
    if (errno != EINTR) {
      throw FileSystemError(errno, false, "read", path_);
    }
  }
}

}  // namespace corvane::platform
