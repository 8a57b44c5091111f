// Putting a whole freshly written tree on disk, and starting that early: the ways of making an
// extracted app durable that the benchmark weighs against each other.
#pragma once

#include <cstddef>
#include <filesystem>

namespace corvane::platform {

// Opens the folder `folder` and runs syncfs(2) on its file system; 0 or the error number.
int flushFileSystemOf(const std::filesystem::path& folder);

// fdatasync(2) of every regular file below `root`, spread over `workers` threads, then fsync(2)
// of every folder, the deepest first; links are never followed. 0, or the first error number.
int flushTree(const std::filesystem::path& root, std::size_t workers);

// Asks the kernel to start writing back the regular file `file` (relative names resolve against
// the working directory) without waiting for it: sync_file_range(2) with SYNC_FILE_RANGE_WRITE.
// 0 or the error number; a link is not followed.
int startWriteback(const std::filesystem::path& file);

}  // namespace corvane::platform
