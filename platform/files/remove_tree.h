// Deletes a whole tree without ever following a symbolic link, as the platform's removefile does
// with its recursive flag.
#pragma once

#include <filesystem>

namespace corvane::platform {

// Deletes the item at `path` and, when it is a directory, everything below it. Links met anywhere,
// the item itself included, are removed as links; their targets are never touched. A file system
// mounted inside the tree is not entered. After a failing step the rest of the tree is still
// attempted. Throws FileSystemError (from writing) with the error number of the first failing
// step, ENOENT when nothing is at `path`, EINVAL for a path ending in "." or "..".
void removeTree(const std::filesystem::path& path);

}  // namespace corvane::platform
