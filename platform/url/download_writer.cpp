/*
 * Gathers appended bytes in one block while a helper thread writes the block before it. `append`
 * fills `filling_`, `handOver` swaps it with `writing_` and sets `toWrite_`, and the helper writes
 * it and puts `toWrite_` back to 0; both sides wait on `changed_` under `mutex_`. Between calls
 * `position_` equals `fillingOffset_` plus `filled_`. A write error stays set, and makes later
 * `handOver` and `flush` calls fail, until `restart` clears it. The destructor does not write a
 * partial block, so `flush` has to come first.
 */
#include "platform/url/download_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/url/download_file_error.h"

namespace corvane::platform::detail {
namespace {

[[noreturn]] void failCreating(const std::filesystem::path& file, int errorNumber) {
  throw DownloadFileError(UrlErrorCode::cannotCreateFile, errorNumber,
                          "cannot open " + file.string() + ": " + std::strerror(errorNumber));
}

}  // namespace

DownloadWriter::DownloadWriter(const std::filesystem::path& file, Opening opening,
                               std::int64_t offset, std::shared_ptr<LandedExtents> landed,
                               std::shared_ptr<DownloadDigest> digest)
    : landed_(std::move(landed)),
      digest_(std::move(digest)),
      position_(offset),
      fillingOffset_(offset) {
  // O_EXCL makes `create` fail if the name is taken; O_NOFOLLOW below refuses a symbolic link as
  // the last part of the path.
  const int flags = opening == Opening::create ? O_WRONLY | O_CREAT | O_EXCL : O_WRONLY;
  fd_ = ::open(file.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    failCreating(file, errno);
  }
}

DownloadWriter::~DownloadWriter() {
  {
    // Set under the mutex so that the helper cannot miss it between testing its condition and
    // going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (helper_.joinable()) {
    // Joined before the close, as the helper may still be writing to `fd_`.
    helper_.join();
  }
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// From an empty block, 700 KiB become a full block of 512 KiB that is handed over and 188 KiB that
// wait in the next one.
bool DownloadWriter::append(const char* data, std::size_t size) {
  while (size > 0) {
    if (!filling_) {
      if (digest_) {
        filling_ = digest_->spareBlock();
      }
      if (!filling_) {
        filling_ = std::make_shared_for_overwrite<char[]>(blockSize);
      }
    }
    const std::size_t piece = std::min(size, blockSize - filled_);
    std::memcpy(filling_.get() + filled_, data, piece);
    filled_ += piece;
    position_ += static_cast<std::int64_t>(piece);
    data += piece;
    size -= piece;
    if (filled_ == blockSize && !handOver()) {
      return false;
    }
  }
  return true;
}

bool DownloadWriter::seek(std::int64_t offset) {
  if (offset == position_) {
    return true;
  }
  // A block is one unbroken run of bytes at `fillingOffset_`, so a partial one must leave before
  // the place changes.
  if (filled_ > 0 && !handOver()) {
    return false;
  }
  position_ = offset;
  fillingOffset_ = offset;
  return true;
}

bool DownloadWriter::place(std::int64_t at, const char* data, std::size_t size,
                           const ByteExtents& skip, std::int64_t& taken) {
  taken = 0;
  if (skip.empty()) {
    taken = static_cast<std::int64_t>(size);
    return seek(at) && append(data, size);
  }
  for (const ByteExtent& gap : skip.missing(at, at + static_cast<std::int64_t>(size))) {
    // `gap.first` is an offset in the file: with `at` 100 and a gap from 120, the bytes start at
    // `data + 20`.
    if (!seek(gap.first) ||
        !append(data + (gap.first - at), static_cast<std::size_t>(gap.size()))) {
      return false;
    }
    taken += gap.size();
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
  writingOffset_ = fillingOffset_;
  fillingOffset_ += static_cast<std::int64_t>(filled_);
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
    const int errorNumber = writeBlock(filling_.get(), filled_, fillingOffset_);
    if (errorNumber != 0) {
      errorNumber_ = errorNumber;
      return false;
    }
    handToDigest(filling_, filled_, fillingOffset_);
    fillingOffset_ += static_cast<std::int64_t>(filled_);
    filled_ = 0;
  }
  return true;
}

void DownloadWriter::handToDigest(std::shared_ptr<char[]>& block, std::size_t size,
                                  std::int64_t offset) {
  if (digest_ && digest_->offer(offset, block, size)) {
    block.reset();  // the digest's now; the next one comes from its spares or anew
  }
}

bool DownloadWriter::restart() {
  std::unique_lock lock(mutex_);
  // The result is ignored because an old failure no longer matters, but the wait is needed: a
  // block still being written could put old bytes back after the cut.
  waitUntilWritten(lock);
  filled_ = 0;
  position_ = 0;
  fillingOffset_ = 0;
  errorNumber_ = 0;
  if (::ftruncate(fd_, 0) != 0) {
    errorNumber_ = errno;
    return false;
  }
  return true;
}

bool DownloadWriter::truncate(std::int64_t size) {
  // Bytes still in memory go out first, or writing them later could make the file longer again.
  if (!flush()) {
    return false;
  }
  std::lock_guard lock(mutex_);
  if (::ftruncate(fd_, size) != 0) {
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

int DownloadWriter::writeBlock(const char* data, std::size_t size, std::int64_t offset) {
  const std::int64_t first = offset;
  while (size > 0) {
    // pwrite may take only part of a block: if 200000 of 524288 bytes go in, the loop goes on with
    // 324288 bytes, 200000 further on.
    const ssize_t written = ::pwrite(fd_, data, size, offset);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    if (written == 0) {
      return EIO;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
  if (landed_) {
    // Reached only when the whole block is in; `offset` is by now its exclusive end.
    landed_->add({first, offset});
  }
  return 0;
}

void DownloadWriter::writeBlocks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return toWrite_ > 0 || stopping_; });
    // A block handed over before the stop is still written, because `toWrite_` is tested here and
    // not `stopping_`.
    if (toWrite_ == 0) {
      return;  // stopping, and nothing left
    }
    const char* data = writing_.get();
    const std::size_t size = toWrite_;
    const std::int64_t offset = writingOffset_;
    lock.unlock();
    // The transfer thread leaves `writing_` alone until `toWrite_` is back at 0.
    const int errorNumber = writeBlock(data, size, offset);
    lock.lock();
    if (errorNumber != 0) {
      errorNumber_ = errorNumber;
    } else {
      handToDigest(writing_, size, offset);
    }
    // Comes last, because it allows `handOver` to swap `writing_`, and after a failure too,
    // because a waiter would otherwise never go on.
    toWrite_ = 0;
    changed_.notify_all();
  }
}

}  // namespace corvane::platform::detail
