// A directory only its owner can enter, created in one step in an existing parent.
#pragma once

#include <filesystem>
#include <string_view>

namespace corvane::platform {

// Creates `parent`/`name` with mode exactly 0700 whatever the process umask; the parent is not
// created, and an existing item of that name fails. Throws FileSystemError (from writing); on
// failure nothing is left behind.
std::filesystem::path createPrivateDirectory(const std::filesystem::path& parent,
                                             std::string_view name);

}  // namespace corvane::platform
