// The installation lock: an exclusive, non-blocking advisory lock on a descriptor of the
// applications folder. It keeps two installations apart, in this process and across processes.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/files/unique_fd.h"

namespace corvane::platform {

// Opens the folder read-only, as a directory, refusing a link as the last component, closed on
// exec. Empty (errno set) when it cannot.
UniqueFd openFolderForLocking(const std::filesystem::path& folder);

// Takes the exclusive lock without waiting; false when another descriptor holds it or the call
// fails. Closing the descriptor releases the lock.
bool tryLockExclusive(const UniqueFd& folder);

}  // namespace corvane::platform
