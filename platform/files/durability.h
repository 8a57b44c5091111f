// Making what was written survive a power cut: a file's data, a folder's entries, a whole file
// system. Until one of these returns, the kernel may hold the writes in memory only, and a rename
// that is already on disk can point at files whose data never got there.
#pragma once

#include <filesystem>

namespace corvane::platform {

// fsync(2) of the open item `fd` (a file's data and size, or a folder's entries); 0 on success,
// else the error number.
int flushToDisk(int fd);

// Opens the item at `path` read-only without following a link at its last component, and
// flushes it as above; 0 on success, else the error number of the open or of the flush.
int flushToDisk(const std::filesystem::path& path);

// syncfs(2) of the file system that holds the open item `fd`: every file and folder written on
// it so far, in one pass, which for a tree of many new files is much cheaper than one flush per
// item. 0 on success, else the error number (a failed write-back since the descriptor was opened
// included).
int flushFileSystem(int fd);

}  // namespace corvane::platform
