#include "platform/codesign/bundle_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/crypto/sha256.h"
#include "platform/files/open_beneath.h"

namespace corvane::platform {
namespace {

// The regular file at `relative`, opened read-only with no link followed anywhere on the way.
UniqueFd openRegularFileAt(int directoryFd, const std::filesystem::path& relative) {
  const auto name = relative.filename();
  if (name.empty() || name == "." || name == "..") {
    errno = EINVAL;
    return {};
  }
  UniqueFd file = openItemBeneath(directoryFd, relative);
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0) {
    return {};
  }
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return {};
  }
  return file;
}

}  // namespace

std::optional<std::string> readFileAt(int directoryFd, const std::filesystem::path& relative,
                                      std::size_t limit) {
  const UniqueFd file = openRegularFileAt(directoryFd, relative);
  if (!file) {
    return std::nullopt;
  }
  std::string content;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return std::nullopt;
    }
    if (got == 0) {
      return content;
    }
    if (content.size() + static_cast<std::size_t>(got) > limit) {
      errno = EFBIG;
      return std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<std::string> sha256OfFileAt(int directoryFd, const std::filesystem::path& relative) {
  const UniqueFd file = openRegularFileAt(directoryFd, relative);
  if (!file) {
    return std::nullopt;
  }
  return sha256HexOfDescriptor(file.get());
}

}  // namespace corvane::platform
