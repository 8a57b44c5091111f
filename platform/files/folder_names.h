// The names a folder holds, read through a descriptor of it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/files/unique_fd.h"

namespace corvane::platform {

// The names in the folder open as `folder` (the listing takes the descriptor over and reads from
// its offset, so hand it a fresh one), "." and ".." left out, in the order the folder gives them.
// Nothing, with errno set, when the folder cannot be listed; an empty `folder` gives nothing with
// errno left as the open that failed set it.
std::optional<std::vector<std::string>> folderNames(UniqueFd folder);

}  // namespace corvane::platform
