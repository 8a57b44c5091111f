// A file opened for reading in chunks, closed on every way out; and the size a file has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/files/unique_fd.h"

namespace corvane::platform {

// The size in bytes of the file at `path` (links followed); nothing when it is not a regular
// file. Throws FileSystemError when it cannot be queried.
std::optional<std::int64_t> fileSize(const std::filesystem::path& path);

class FileReader {
 public:
  // Throws FileSystemError when the file cannot be opened.
  explicit FileReader(const std::filesystem::path& path);

  // Reads up to buffer.size() bytes from the current position; 0 at the end of the file. Throws
  // FileSystemError when the read fails.
  std::size_t read(std::span<unsigned char> buffer);

  int descriptor() const { return fd_.get(); }

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
};

}  // namespace corvane::platform
