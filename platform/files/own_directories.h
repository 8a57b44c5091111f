// The directories of this user directly inside a folder, found by the start of their names.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace corvane::platform {

// The entries of `folder` whose names begin with `prefix` and that are, looked at without
// following a link, directories owned by the effective user. Links, other users' items and an
// unreadable folder give nothing.
std::vector<std::filesystem::path> ownDirectoriesNamed(const std::filesystem::path& folder,
                                                       std::string_view prefix);

}  // namespace corvane::platform
