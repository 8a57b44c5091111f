// Reads the whole of an open regular file, up to a limit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/files/unique_fd.h"

namespace corvane::platform {

// The content from the current offset to the end; nothing (errno set) when the descriptor is not
// a regular file, a read fails, or the file holds more than `limit` bytes (EFBIG), even if it grew
// after it was opened.
std::optional<std::string> readRegularFile(const UniqueFd& file, std::size_t limit);

}  // namespace corvane::platform
