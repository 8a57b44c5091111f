// A file of a fixed size whose parts arrive in any order, from several threads at once: each part
// is written at its place, and what was never written reads as zeros without taking space.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "platform/files/unique_fd.h"

namespace corvane::platform {

class PartialFile {
 public:
  // Makes the file at `path` (replacing one left there), private to the user, `size` bytes long.
  // Throws FileSystemError (from writing).
  PartialFile(std::filesystem::path path, std::int64_t size);
  // Removes the file.
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::int64_t size() const { return size_; }

  // Writes `data` at `offset`. Throws FileSystemError (from writing) with the errno.
  void write(std::int64_t offset, std::string_view data);
  // Fills `into` from `offset`. Throws FileSystemError (not from writing); EIO for a short read.
  void read(std::int64_t offset, std::span<unsigned char> into) const;

 private:
  std::filesystem::path path_;
  std::int64_t size_;
  UniqueFd fd_;
};

}  // namespace corvane::platform
