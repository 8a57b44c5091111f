/*
 * Hands out byte ranges of a ZIP archive held in an open file or in memory. Callers go through
 * read, which checks the range against the size fixed at construction and only then calls the
 * subclass's fetch, so a fetch gets a non-empty range within that size. Each fetch still checks
 * what it really has, since a file may have shrunk and the memory may hold only a part of the
 * archive.
 */
#include "engine/archive/zip_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/errors.h"
#include "foundation/failure.h"

namespace corvane {
namespace {

platform::UniqueFd openForReading(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    throw FileSystemError(errno, false, "open", path);
  }
  return fd;
}

// A folder also opens with O_RDONLY, so the type is checked here: st_size is the length of the
// content only for a regular file.
std::int64_t sizeOf(int fd, const std::filesystem::path& path) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    throw FileSystemError(errno, false, "stat", path);
  }
  if (!S_ISREG(status.st_mode)) {
    throwFailure(InstallerFailure::failed, "the archive " + path.string() + " is not a file");
  }
  return static_cast<std::int64_t>(status.st_size);
}

std::string rangeText(std::int64_t offset, std::size_t length) {
  return std::to_string(length) + " bytes at " + std::to_string(offset);
}

}  // namespace

void ZipSource::read(std::int64_t offset, std::span<unsigned char> into, const char* what) {
  const auto length = static_cast<std::int64_t>(into.size());
  // The order matters: once offset is known to lie in 0..size_, size_ - offset cannot go negative,
  // and subtracting avoids the overflow that offset + length could cause. With a size of 100 and
  // offset 90, 10 bytes pass and 11 are refused.
  if (offset < 0 || offset > size_ || length > size_ - offset) {
    throwFailure(InstallerFailure::failed,
                 std::string("the ZIP archive's ") + what + " (" + rangeText(offset, into.size()) +
                     ") lies beyond its " + std::to_string(size_) + " bytes");
  }
  // An empty range, even one right at the archive's end, is valid and needs no fetch.
  if (!into.empty()) {
    fetch(offset, into);
  }
}

ZipFileSource::ZipFileSource(const std::filesystem::path& path)
    : ZipFileSource(path, openForReading(path)) {}

// The base is initialised first, so fd is measured before it is moved into fd_. Measuring the
// descriptor, not the path, ties the size to the very file that is read later, even if the path is
// replaced.
ZipFileSource::ZipFileSource(const std::filesystem::path& path, platform::UniqueFd fd)
    : ZipSource(sizeOf(fd.get(), path)), path_(path), fd_(std::move(fd)) {}

void ZipFileSource::fetch(std::int64_t offset, std::span<unsigned char> into) {
  std::size_t done = 0;
  while (done < into.size()) {
    // pread may return fewer bytes than asked for, so each round continues at offset + done. It
    // leaves the descriptor's own position alone, which lets threads share it.
    const ssize_t got = ::pread(fd_.get(), into.data() + done, into.size() - done,
                                static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw FileSystemError(errno, false, "read", path_);
    }
    // Zero means end of file. Without this exit a file that shrank would keep the loop running
    // forever.
    if (got == 0) {
      throwFailure(InstallerFailure::failed,
                   "the archive " + path_.string() + " ends at " +
                       std::to_string(offset + static_cast<std::int64_t>(done)) + ", before the " +
                       rangeText(offset, into.size()) + " it had when it was opened");
    }
    done += static_cast<std::size_t>(got);
  }
}

ZipBytes::ZipBytes(std::string bytes, std::int64_t offset, std::int64_t archiveSize)
    : ZipSource(archiveSize), bytes_(std::move(bytes)), offset_(offset) {}

// The base is made first, while `archive` still holds the bytes.
ZipBytes::ZipBytes(std::string archive)
    : ZipSource(static_cast<std::int64_t>(archive.size())),
      bytes_(std::move(archive)),
      offset_(0) {}

// Offsets count from the archive's start and are rebased onto bytes_. With 50 bytes held from
// 1000, a request for 10 at 1040 copies from index 40; 11 there are refused, as only 50 - 40
// remain.
void ZipBytes::fetch(std::int64_t offset, std::span<unsigned char> into) {
  const auto held = static_cast<std::int64_t>(bytes_.size());
  const auto length = static_cast<std::int64_t>(into.size());
  if (offset < offset_ || offset - offset_ > held || length > held - (offset - offset_)) {
    throwFailure(InstallerFailure::failed, "the ZIP archive's " + rangeText(offset, into.size()) +
                                               " were not fetched: only the " +
                                               std::to_string(held) + " bytes at " +
                                               std::to_string(offset_) + " are at hand");
  }
  std::memcpy(into.data(), bytes_.data() + (offset - offset_), into.size());
}

}  // namespace corvane
