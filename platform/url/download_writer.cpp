#include "platform/url/download_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files/write_all.h"
#include "platform/url/download_file_error.h"

namespace corvane::platform::detail {
namespace {

[[noreturn]] void failCreating(const std::filesystem::path& file, int errorNumber) {
  throw DownloadFileError(UrlErrorCode::cannotCreateFile, errorNumber,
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
  if (::fstat(fd_, &status) != 0 || status.st_size < keepBytes ||
      ::ftruncate(fd_, keepBytes) != 0 || ::lseek(fd_, keepBytes, SEEK_SET) != keepBytes) {
    const int errorNumber = errno != 0 ? errno : EINVAL;
    ::close(fd_);
    fd_ = -1;
    failCreating(file, errorNumber);
  }
  taken_ = keepBytes;
}

DownloadWriter::~DownloadWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (helper_.joinable()) {
    helper_.join();
  }
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool DownloadWriter::append(const char* data, std::size_t size) {
  while (size > 0) {
    if (!filling_) {
      filling_ = std::make_unique<char[]>(blockSize);
    }
    const std::size_t piece = std::min(size, blockSize - filled_);
    std::memcpy(filling_.get() + filled_, data, piece);
    filled_ += piece;
    taken_ += static_cast<std::int64_t>(piece);
    data += piece;
    size -= piece;
    if (filled_ == blockSize && !handOver()) {
      return false;
    }
  }
  return true;
}

bool DownloadWriter::handOver() {
  std::unique_lock lock(mutex_);
  if (!waitUntilWritten(lock)) {
    return false;
  }
  if (!helper_.joinable()) {
    helper_ = std::thread([this] { writeBlocks(); });
  }
  writing_.swap(filling_);  // `filling_` gets the free block, or none yet
  toWrite_ = filled_;
  filled_ = 0;
  changed_.notify_all();
  return true;
}

bool DownloadWriter::flush() {
  std::unique_lock lock(mutex_);
  if (!waitUntilWritten(lock)) {
    return false;
  }
  if (filled_ > 0) {
    // The last, partial block: written here, the helper being idle.
    const int errorNumber = writeAll(fd_, std::string_view(filling_.get(), filled_));
    if (errorNumber != 0) {
      errorNumber_ = errorNumber;
      return false;
    }
    filled_ = 0;
  }
  return true;
}

bool DownloadWriter::restart() {
  std::unique_lock lock(mutex_);
  waitUntilWritten(lock);
  filled_ = 0;
  taken_ = 0;
  errorNumber_ = 0;
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    errorNumber_ = errno;
    return false;
  }
  return true;
}

int DownloadWriter::errorNumber() const {
  std::lock_guard lock(mutex_);
  return errorNumber_;
}

bool DownloadWriter::waitUntilWritten(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return toWrite_ == 0; });
  return errorNumber_ == 0;
}

void DownloadWriter::writeBlocks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return toWrite_ > 0 || stopping_; });
    if (toWrite_ == 0) {
      return;  // stopping, and nothing left
    }
    const char* data = writing_.get();
    const std::size_t size = toWrite_;
    lock.unlock();
    // The transfer thread leaves `writing_` alone until `toWrite_` is back at 0.
    const int errorNumber = writeAll(fd_, std::string_view(data, size));
    lock.lock();
    if (errorNumber != 0) {
      errorNumber_ = errorNumber;
    }
    toWrite_ = 0;
    changed_.notify_all();
  }
}

}  // namespace corvane::platform::detail
