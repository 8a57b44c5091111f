/*
 * Locates the app folder around the running program and reads files from its Resources folder.
 * Both lookups read the /proc/self/exe link and pass its text through the same path test before
 * opening the bundle. Each task comes in two forms: one throws with the cause, the other returns
 * an empty optional and drops it.
 */
#include "platform/main_bundle/main_bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "foundation/errors.h"
#include "platform/files/read_regular_file.h"

namespace corvane::platform {

// Judges the path's text alone, without touching the disk: "/opt/A.app/Contents/MacOS/setup" gives
// "/opt/A.app".
std::optional<std::filesystem::path> bundleURLOfExecutable(
    const std::filesystem::path& executable) {
  const auto macOS = executable.parent_path();
  const auto contents = macOS.parent_path();
  // The last test refuses "/Contents/MacOS/setup", whose bundle would be the root folder, which
  // has no name.
  if (!executable.has_filename() || macOS.filename() != "MacOS" ||
      contents.filename() != "Contents" || !contents.parent_path().has_filename()) {
    return std::nullopt;
  }
  return contents.parent_path();
}

Bundle requireMainBundle() {
  const std::filesystem::path self = "/proc/self/exe";
  std::error_code error;
  const auto executable = std::filesystem::read_symlink(self, error);
  if (error) {
    throw FileSystemError(error.value(), false, "read the link", self);
  }
  const auto url = bundleURLOfExecutable(executable);
  if (!url) {
    throw BundleError("the program " + executable.string() +
                      " does not run from a bundle (BUNDLE/Contents/MacOS/PROGRAM)");
  }
  return Bundle::require(*url);
}

std::string requireResource(const Bundle& bundle, std::string_view name, std::string_view extension,
                            std::size_t maximumBytes) {
  // The dot is added here, so `extension` comes without one: "strings" and "json" give
  // Contents/Resources/strings.json.
  const std::filesystem::path relative = std::filesystem::path("Contents") / "Resources" /
                                         (std::string(name) + "." + std::string(extension));
  const UniqueFd file = bundle.openContents(relative);
  if (!file) {
    throw FileSystemError(errno, false, "open", bundle.bundleURL() / relative);
  }
  std::optional<std::string> data = readRegularFile(file, maximumBytes);
  if (!data) {
    throw FileSystemError(errno, false, "read", bundle.bundleURL() / relative);
  }
  // `*data` is an lvalue, so without the move the whole content would be copied.
  return std::move(*data);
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
  // A failed open is not tested separately: the empty descriptor goes straight into the read,
  // which then yields nothing.
  return readRegularFile(
      bundle.openContents(std::filesystem::path("Contents") / "Resources" / file), maximumBytes);
}

}  // namespace corvane::platform
