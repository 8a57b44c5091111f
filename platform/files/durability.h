// Making what was written survive a power cut: a file's data, a folder's entries, a whole file
// system. Until one of these returns, the kernel may hold the writes in memory only, and a rename
// that is already on disk can point at files whose data never got there.
#pragma once

#include <filesystem>

namespace corvane::platform {

// Each throws FileSystemError (from writing) with the error number and `path`, the item's name.

// fsync(2) of the open item `fd` (a file's data and size, or a folder's entries) at `path`.
void flushToDisk(int fd, const std::filesystem::path& path);

// Opens the item at `path` read-only without following a link at its last component, and
// flushes it as above; the open's error as well as the flush's.
void flushToDisk(const std::filesystem::path& path);

// syncfs(2) of the file system that holds the open item `fd` at `path`: every file and folder
// written on it so far, in one pass, which for a tree of many new files is much cheaper than one
// flush per item; a failed write-back since the descriptor was opened included.
void flushFileSystem(int fd, const std::filesystem::path& path);

}  // namespace corvane::platform
