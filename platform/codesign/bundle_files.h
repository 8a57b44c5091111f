// Descriptor-relative access to the items of a bundle, never following a symbolic link.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files/unique_fd.h"

namespace corvane::platform {

// The content of the regular file at `relative` below `directoryFd`. Throws FileSystemError
// naming `relative` and the errno when a component is a link or missing, the item is not a
// regular file (EINVAL), or it holds more than `limit` bytes (EFBIG).
std::string readFileAt(int directoryFd, const std::filesystem::path& relative, std::size_t limit);

}  // namespace corvane::platform
