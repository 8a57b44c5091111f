#include "platform/url/download_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/errors.h"

namespace corvane::platform::detail {
namespace {

[[noreturn]] void failCreating(const std::filesystem::path& file, int errorNumber) {
  throw UrlLoadingError(UrlErrorCode::cannotCreateFile,
                        "cannot open " + file.string() + ": " + std::strerror(errorNumber));
}

}  // namespace

DownloadWriter::DownloadWriter(const std::filesystem::path& file, std::int64_t keepBytes) {
  if (keepBytes == 0) {
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      failCreating(file, errno);
    }
    return;
  }
  fd_ = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) {
    failCreating(file, errno);
  }
  struct stat status {};
  if (::fstat(fd_, &status) != 0 || status.st_size < keepBytes) {
    const int errorNumber = errno != 0 ? errno : EINVAL;
    ::close(fd_);
    fd_ = -1;
    failCreating(file, errorNumber);
  }
  if (::ftruncate(fd_, keepBytes) != 0 || ::lseek(fd_, keepBytes, SEEK_SET) != keepBytes) {
    const int errorNumber = errno;
    ::close(fd_);
    fd_ = -1;
    failCreating(file, errorNumber);
  }
  onDisk_ = keepBytes;
}

DownloadWriter::~DownloadWriter() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool DownloadWriter::append(const char* data, std::size_t size) {
  if (used_ + size > blockSize) {
    if (!flush()) {
      return false;
    }
    if (size >= blockSize) {
      if (!writeAll(data, size)) {
        return false;
      }
      onDisk_ += static_cast<std::int64_t>(size);
      return true;
    }
  }
  if (!block_) {
    block_ = std::make_unique<char[]>(blockSize);
  }
  std::memcpy(block_.get() + used_, data, size);
  used_ += size;
  return true;
}

bool DownloadWriter::flush() {
  if (used_ == 0) {
    return true;
  }
  if (!writeAll(block_.get(), used_)) {
    return false;
  }
  onDisk_ += static_cast<std::int64_t>(used_);
  used_ = 0;
  return true;
}

bool DownloadWriter::restart() {
  used_ = 0;
  onDisk_ = 0;
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    errorNumber_ = errno;
    return false;
  }
  return true;
}

bool DownloadWriter::writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      errorNumber_ = errno;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace corvane::platform::detail
