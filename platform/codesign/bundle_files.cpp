#include "platform/codesign/bundle_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/crypto/sha256.h"

namespace corvane::platform {
namespace {

// The regular file at `relative`, opened read-only with no link followed anywhere on the way.
UniqueFd openRegularFileAt(int directoryFd, const std::filesystem::path& relative) {
  const auto parent = relative.parent_path();
  const auto name = relative.filename();
  if (name.empty() || name == "." || name == "..") {
    errno = EINVAL;
    return {};
  }
  const UniqueFd folder = openFolderAt(directoryFd, parent);
  if (!folder) {
    return {};
  }
  // O_NONBLOCK: opening a FIFO planted in the bundle must not hang; it is refused just below.
  UniqueFd file(
      ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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

UniqueFd openFolderAt(int directoryFd, const std::filesystem::path& relative) {
  UniqueFd folder(::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const auto& component : relative) {
    if (!folder) {
      break;
    }
    const std::string text = component.string();
    if (text.empty() || text == ".") {
      continue;
    }
    if (text == ".." || text == "/") {
      errno = EINVAL;
      return {};
    }
    folder = UniqueFd(
        ::openat(folder.get(), text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return folder;
}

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
