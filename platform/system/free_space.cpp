/*
 * Multiplies the blocks open to unprivileged users by the block size, retrying the query when a
 * signal interrupts it.
 */
#include "platform/system/free_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

#include "foundation/errors.h"

namespace corvane::platform {

std::optional<std::int64_t> availableBytes(const std::filesystem::path& path) {
  struct statvfs status {};
  int result = 0;
  do {
    result = ::statvfs(path.c_str(), &status);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    throw FileSystemError(errno, false, "query the free space of", path);
  }
  // f_bavail counts in units of f_frsize, so f_bsize is only the fallback: 1000 blocks of 4096
  // give 4096000 bytes.
  const unsigned long blockSize = status.f_frsize != 0 ? status.f_frsize : status.f_bsize;
  if (blockSize == 0) {
    return std::nullopt;
  }
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(status.f_bavail),
                             static_cast<std::uint64_t>(blockSize), &bytes) ||
      bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    // A product too large for the result type is capped, not wrapped to a small or negative
    // number.
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(bytes);
}

}  // namespace corvane::platform
