/*
 * Checks type and size with fstat, then reads in chunks until the end, applying the limit again to
 * what actually arrives.
 */
#include "platform/files/read_regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace corvane::platform {

std::optional<std::string> readRegularFile(const UniqueFd& file, std::size_t limit) {
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0) {
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return std::nullopt;
  }
  // Refusing here also keeps the reservation below within `limit`.
  if (static_cast<std::size_t>(status.st_size) > limit) {
    errno = EFBIG;
    return std::nullopt;
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(status.st_size));
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return std::nullopt;
    }
    if (got == 0) {
      return content;
    }
    // Tested before appending, so `content` never exceeds `limit`: with a limit of 100, 100 bytes
    // pass and a 101st gives EFBIG.
    if (content.size() + static_cast<std::size_t>(got) > limit) {
      errno = EFBIG;
      return std::nullopt;
    }
    content.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace corvane::platform
