/*
 * Creates a file at its full size, then writes and reads parts of it by explicit offset until the
 * destructor unlinks it. pwrite and pread leave the descriptor's own offset alone, so concurrent
 * calls share no position.
 */
#include "platform/files/partial_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/errors.h"

namespace corvane::platform {

PartialFile::PartialFile(std::filesystem::path path, std::int64_t size)
    : path_(std::move(path)), size_(size) {
  ::unlink(path_.c_str());
  // With O_EXCL, an item that reappears under the name after the unlink makes this fail instead of
  // being opened.
  fd_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd_) {
    throw FileSystemError(errno, true, "create", path_);
  }
  if (::ftruncate(fd_.get(), size_) != 0) {
    // Saved because unlink may change errno. The file is removed here since no destructor runs
    // when a constructor throws.
    const int error = errno;
    ::unlink(path_.c_str());
    throw FileSystemError(error, true, "truncate", path_);
  }
}

PartialFile::~PartialFile() {
  ::unlink(path_.c_str());
}

void PartialFile::write(std::int64_t offset, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::pwrite(fd_.get(), data.data(), data.size(), offset);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw FileSystemError(errno, true, "write", path_);
    }
    // A write may be short: if 4 of 10 bytes go in at offset 100, the other 6 follow at 104.
    data.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
}

void PartialFile::read(std::int64_t offset, std::span<unsigned char> into) const {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t got = ::pread(fd_.get(), into.data() + done, into.size() - done,
                                offset + static_cast<std::int64_t>(done));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw FileSystemError(errno, false, "read", path_);
    }
    // End of file before `into` is full; retrying would loop forever.
    if (got == 0) {
      throw FileSystemError(EIO, false, "read", path_);
    }
    done += static_cast<std::size_t>(got);
  }
}

}  // namespace corvane::platform
