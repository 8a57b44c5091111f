// Reads the whole of an open regular file, up to a limit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/files/unique_fd.h"

namespace corvane::platform {

// The content from the current offset to the end. Throws FileSystemError naming `shownAs` (the
// file's path, for the reason) and the errno when the descriptor is empty (the errno its opening
// left), is not a regular file (EINVAL), a read fails, or the file holds more than `limit` bytes
// (EFBIG), even if it grew after it was opened.
std::string readRegularFile(const UniqueFd& file, std::size_t limit,
                            const std::filesystem::path& shownAs);

}  // namespace corvane::platform
