// A private directory whose creator holds an exclusive advisory lock on it for as long as the
// object lives, so that another process can tell a live owner's directory from one that a killed
// run left behind: such a directory's lock can be taken.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/files/unique_fd.h"

namespace corvane::platform {

class LockedDirectory {
 public:
  // Makes `parent`/`name` with mode 0700, locked before the name can be seen: the directory is
  // made as `parent`/`pendingName`, opened, locked, and only then renamed to `name` (never over
  // an existing item). Throws FileSystemError (from writing); nothing is left behind then.
  static LockedDirectory create(const std::filesystem::path& parent, std::string_view name,
                                std::string_view pendingName);

  LockedDirectory(LockedDirectory&&) noexcept = default;
  LockedDirectory& operator=(LockedDirectory&&) noexcept = default;
  LockedDirectory(const LockedDirectory&) = delete;
  LockedDirectory& operator=(const LockedDirectory&) = delete;
  // Releases the lock; the directory stays.
  ~LockedDirectory() = default;

  const std::filesystem::path& path() const { return path_; }

 private:
  LockedDirectory(std::filesystem::path path, UniqueFd lock)
      : path_(std::move(path)), lock_(std::move(lock)) {}

  std::filesystem::path path_;
  UniqueFd lock_;
};

// The lock of a directory nobody holds any more, taken, or empty when someone holds it or the
// item is not a directory that opens without following a link. While the descriptor lives, no
// other process can take it either.
UniqueFd lockAbandonedDirectory(const std::filesystem::path& directory);

}  // namespace corvane::platform
