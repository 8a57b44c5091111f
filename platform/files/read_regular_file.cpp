/*
 * Checks an open descriptor's type and size before reading any of it, then collects the content
 * block by block, with every refusal built by one lambda.
 */
#include "platform/files/read_regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "foundation/errors.h"

namespace corvane::platform {

std::string readRegularFile(const UniqueFd& file, std::size_t limit,
                            const std::filesystem::path& shownAs) {
  const auto refuse = [&](int errorNumber) {
    return FileSystemError(errorNumber, false, "read", shownAs);
  };
  // Taken before any other system call can overwrite it, so the caller must come here straight
  // from the open.
  const int openingError = errno;
  struct stat status {};
  if (!file) {
    throw refuse(openingError != 0 ? openingError : EBADF);
  }
  if (::fstat(file.get(), &status) != 0) {
    throw refuse(errno);
  }
  if (!S_ISREG(status.st_mode)) {
    throw refuse(EINVAL);
  }
  if (static_cast<std::size_t>(status.st_size) > limit) {
    throw refuse(EFBIG);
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
      throw refuse(errno);
    }
    if (got == 0) {
      return content;
    }
    // Tested before appending, so `content` never exceeds `limit`: at a limit of 100000, a block
    // of 65536 fits, but 40000 more would make 105536 and is refused.
    if (content.size() + static_cast<std::size_t>(got) > limit) {
      throw refuse(EFBIG);
    }
    content.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace corvane::platform
