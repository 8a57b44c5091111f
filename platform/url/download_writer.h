// Writes a download's body to its temporary file in large blocks, so that the many small chunks
// TLS hands over cost one system call per block. Used on the session's worker thread only.
// Internal to platform/url.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace corvane::platform::detail {

class DownloadWriter {
 public:
  static constexpr std::size_t blockSize = 512 * 1024;

  // Creates `file` (it must not exist yet), or with `keepBytes` opens the existing file and
  // continues after its first `keepBytes` bytes. Throws UrlLoadingError `cannotCreateFile`.
  DownloadWriter(const std::filesystem::path& file, std::int64_t keepBytes);
  ~DownloadWriter();
  DownloadWriter(const DownloadWriter&) = delete;
  DownloadWriter& operator=(const DownloadWriter&) = delete;

  // False, with `errorNumber()` set, when the file cannot take the bytes.
  bool append(const char* data, std::size_t size);
  // Puts every byte appended so far into the file.
  bool flush();
  // Empties the file, for a server that sends the whole resource again.
  bool restart();

  // Bytes of the body taken so far, on disk or waiting in the block.
  std::int64_t size() const { return onDisk_ + static_cast<std::int64_t>(used_); }
  int errorNumber() const { return errorNumber_; }

 private:
  bool writeAll(const char* data, std::size_t size);

  int fd_ = -1;
  std::unique_ptr<char[]> block_;
  std::size_t used_ = 0;
  std::int64_t onDisk_ = 0;
  int errorNumber_ = 0;
};

}  // namespace corvane::platform::detail
