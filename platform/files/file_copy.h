// Copying a file that is already open into a new file of a folder, in the kernel: blocks shared
// where the file system can (a reflink), copy_file_range where it cannot, plain reads and writes
// as the last resort.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::platform {

// What tells that an open file changed since it was looked at: which file it is, its size, and
// when its content and its inode last changed.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedNanoseconds = 0;
  bool operator==(const FileState&) const = default;
};

// The state of the open file `fd`; nothing when it is not a regular file or cannot be examined.
std::optional<FileState> regularFileState(int fd);

// Copies the regular file open as `source` (from its first byte) into a new file `name` of the
// folder open as `folderFd`, never through a link and never over an existing item, with the
// permission bits of `mode` (set-user-id, set-group-id and sticky bits dropped, the umask
// applied) and, when given, the modification time `modified` (seconds since the epoch). Throws
// FileSystemError: not from writing, naming `shownSource`, when the source cannot be read; from
// writing, naming `shownCopy`, when the copy cannot be made or written. A copy that failed is
// removed.
void copyFileInto(int source, const std::filesystem::path& shownSource, int folderFd,
                  const std::string& name, mode_t mode, std::optional<std::int64_t> modified,
                  const std::filesystem::path& shownCopy);

}  // namespace corvane::platform
