// The bytes of a ZIP archive, wherever they are: a local file, or the parts of a remote archive
// fetched by range. The central-directory reader (zip_directory.h) and the entry reader
// (zip_entry_data.h) read only through this, so that both serve a download and an update alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/files/unique_fd.h"

namespace corvane {

class ZipSource {
 public:
  explicit ZipSource(std::int64_t size) : size_(size) {}
  virtual ~ZipSource() = default;
  ZipSource(const ZipSource&) = delete;
  ZipSource& operator=(const ZipSource&) = delete;

  // The archive's size in bytes.
  std::int64_t size() const { return size_; }

  // Fills `into` with the archive's bytes from `offset`. A range that does not lie within the
  // archive is refused with `failed`, naming `what` was being read, before anything is fetched.
  void read(std::int64_t offset, std::span<unsigned char> into, const char* what);

 protected:
  // Fills `into` from `offset`, a range within the archive.
  virtual void fetch(std::int64_t offset, std::span<unsigned char> into) = 0;

 private:
  std::int64_t size_;
};

// A local file, read with pread(2): several threads may read one source at once. A read error
// is a FileSystemError with its errno (not from writing); a file that is shorter than it was when
// opened is refused with `failed`.
class ZipFileSource final : public ZipSource {
 public:
  // Throws FileSystemError when the file cannot be opened or sized.
  explicit ZipFileSource(const std::filesystem::path& path);
  const std::filesystem::path& path() const { return path_; }

 protected:
  void fetch(std::int64_t offset, std::span<unsigned char> into) override;

 private:
  ZipFileSource(const std::filesystem::path& path, platform::UniqueFd fd);
  std::filesystem::path path_;
  platform::UniqueFd fd_;
};

// Some bytes of an archive of `archiveSize` bytes, held in memory from `offset` on: the whole
// archive (offset 0), or a part fetched by range. Reading outside them is refused with `failed`.
class ZipBytes final : public ZipSource {
 public:
  ZipBytes(std::string bytes, std::int64_t offset, std::int64_t archiveSize);
  explicit ZipBytes(std::string archive);

 protected:
  void fetch(std::int64_t offset, std::span<unsigned char> into) override;

 private:
  std::string bytes_;
  std::int64_t offset_;
};

}  // namespace corvane
