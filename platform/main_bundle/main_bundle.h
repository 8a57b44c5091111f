// The installer's own bundle: the "*.app" folder whose Contents/MacOS holds the running program,
// and the resources inside it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bundle/bundle.h"

namespace corvane::platform {

// The bundle folder of an executable at <bundle>/Contents/MacOS/<name>; nothing for an
// executable that does not sit there.
std::optional<std::filesystem::path> bundleURLOfExecutable(const std::filesystem::path& executable);

// The bundle of the running program (found through /proc/self/exe); nothing when the program does
// not run from a bundle or its Info.plist cannot be read.
std::optional<Bundle> mainBundle();

// The same bundle, or why there is none: a FileSystemError when the running program's path or the
// Info.plist cannot be read, a BundleError when the program does not sit in a bundle's
// Contents/MacOS or Info.plist holds no dictionary.
Bundle requireMainBundle();

// The whole of Contents/Resources/<name>.<extension>, or a FileSystemError naming the file and the
// errno: ENOENT when it is missing, ELOOP for a link, EINVAL when it is not a regular file, EFBIG
// when it is larger than `maximumBytes`.
std::string requireResource(const Bundle& bundle, std::string_view name, std::string_view extension,
                            std::size_t maximumBytes = 16 * 1024 * 1024);

// The whole of Contents/Resources/<name>.<extension>; nothing when it is missing, not a regular
// file, reached through a link, larger than `maximumBytes` or unreadable.
std::optional<std::string> readResource(const Bundle& bundle, std::string_view name,
                                        std::string_view extension,
                                        std::size_t maximumBytes = 16 * 1024 * 1024);

}  // namespace corvane::platform
