// Opening an item below a folder by a relative path without following a symbolic link at any
// component, so that nothing planted in the tree can lead an open out of it.
#pragma once

#include <filesystem>

#include "platform/files/unique_fd.h"

namespace corvane::platform {

// In both: "" and "." components are skipped; a ".." or root component refuses the whole path
// before anything is opened. An empty descriptor with errno set when the item cannot be opened.

// The folder at `relative` below `directoryFd`; an empty `relative` reopens the folder itself.
UniqueFd openFolderBeneath(int directoryFd, const std::filesystem::path& relative);

// The item at `relative` below `directoryFd`, read-only; `relative` must name one (EINVAL when
// it names none). The item may be of any type but a link: callers check it. It is opened with
// O_NONBLOCK so that a FIFO planted in the tree cannot hang the open.
UniqueFd openItemBeneath(int directoryFd, const std::filesystem::path& relative);

// The folder at `path` (absolute or relative to the working directory), refusing a link as its
// last component; below it, items are opened with the functions above.
UniqueFd openFolderAt(const std::filesystem::path& path);

}  // namespace corvane::platform
