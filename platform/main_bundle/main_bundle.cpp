/*
 * Works out a bundle folder purely from the shape of an executable's path, and reads resources out
 * of an opened bundle. mainBundle passes the target of /proc/self/exe through
 * bundleURLOfExecutable and opens what comes back, giving nothing as soon as a step fails.
 * readResource needs a Bundle that is already open.
 */
#include "platform/main_bundle/main_bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files/read_regular_file.h"

namespace corvane::platform {

std::optional<std::filesystem::path> bundleURLOfExecutable(
    const std::filesystem::path& executable) {
  const auto macOS = executable.parent_path();
  const auto contents = macOS.parent_path();
  // "/opt/A.app/Contents/MacOS/run" gives "/opt/A.app"; "/Contents/MacOS/run" gives nothing,
  // because "/" has no name of its own.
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
  return readRegularFile(
      bundle.openContents(std::filesystem::path("Contents") / "Resources" / file), maximumBytes);
}

}  // namespace corvane::platform
