#include "platform/main_bundle/main_bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace corvane::platform {

std::optional<std::filesystem::path> bundleURLOfExecutable(
    const std::filesystem::path& executable) {
  const auto macOS = executable.parent_path();
  const auto contents = macOS.parent_path();
  if (!executable.has_filename() || macOS.filename() != "MacOS" ||
      contents.filename() != "Contents" || !contents.parent_path().has_filename()) {
    return std::nullopt;
  }
  return contents.parent_path();
}

std::optional<Bundle> mainBundle() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::nullopt;
  }
  const auto url = bundleURLOfExecutable(executable);
  if (!url) {
    return std::nullopt;
  }
  return Bundle::open(*url);
}

std::optional<std::string> readResource(const Bundle& bundle, std::string_view name,
                                        std::string_view extension, std::size_t maximumBytes) {
  const std::string file = std::string(name) + "." + std::string(extension);
  const UniqueFd fd = bundle.openContents(std::filesystem::path("Contents") / "Resources" / file);
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::size_t>(status.st_size) > maximumBytes) {
    return std::nullopt;
  }
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return std::nullopt;
    }
    if (got == 0) {
      return content;
    }
    content.append(buffer, static_cast<std::size_t>(got));
    // The file may grow after the size check; the limit holds for what is read.
    if (content.size() > maximumBytes) {
      return std::nullopt;
    }
  }
}

}  // namespace corvane::platform
