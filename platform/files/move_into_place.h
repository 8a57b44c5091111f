// Putting a finished file under its final name, durably.
#pragma once

#include <filesystem>

namespace corvane::platform {

// Moves the file at `from` to `to`, replacing whatever is at `to` (a folder there is removed as
// a tree, without following links). The file's data reaches the disk before its new name does,
// and the name before this returns: a later run may trust what it finds under `to`, and a power
// cut must not leave it with holes. On another volume the file is copied instead, and a partial
// copy is removed. Returns true when the file was renamed (it is the same file), false when it was
// copied. Throws FileSystemError (from writing).
bool moveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvane::platform
