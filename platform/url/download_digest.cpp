#include "platform/url/download_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/crypto/sha256.h"

namespace corvane::platform {
namespace {

constexpr std::size_t chunkBytes = 1024 * 1024;
// A written block may reach the file between two notices; the reader looks again after this.
constexpr auto recheckInterval = std::chrono::milliseconds(5);
constexpr auto cancellationInterval = std::chrono::milliseconds(20);
// Blocks handed over and waiting to be hashed, and blocks kept for the writer to fill again.
constexpr std::size_t queuedBlocks = 4;
constexpr std::size_t keptSpares = 2;

}  // namespace

DownloadDigest::DownloadDigest(const std::filesystem::path& file)
    : file_(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)),
      follower_([this] { follow(); }) {}

DownloadDigest::DownloadDigest(const std::filesystem::path& file, FollowPrefix prefix)
    : file_(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)),
      prefix_(prefix.known),
      follower_([this] { follow(); }) {}

DownloadDigest::~DownloadDigest() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  follower_.join();
}

void DownloadDigest::advance() {
  // Called for every piece of the body: only a reader that waits is woken, and without a lock.
  if (readerWaits_.exchange(false)) {
    changed_.notify_all();
  }
}

void DownloadDigest::advanceTo(std::int64_t prefix) {
  {
    std::lock_guard lock(mutex_);
    if (prefix_ < 0 || prefix <= prefix_) {
      return;
    }
    prefix_ = prefix;
  }
  if (readerWaits_.exchange(false)) {
    changed_.notify_all();
  }
}

bool DownloadDigest::offer(std::int64_t offset, std::shared_ptr<char[]> block, std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    if (blocks_.size() >= queuedBlocks || completedSize_ >= 0) {
      return false;
    }
    blocks_.push_back({offset, std::move(block), size});
  }
  if (readerWaits_.exchange(false)) {
    changed_.notify_all();
  }
  return true;
}

std::shared_ptr<char[]> DownloadDigest::spareBlock() {
  std::lock_guard lock(mutex_);
  if (spares_.empty()) {
    return nullptr;
  }
  auto block = std::move(spares_.back());
  spares_.pop_back();
  return block;
}

void DownloadDigest::restart() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    if (prefix_ > 0) {
      prefix_ = 0;
    }
    blocks_.clear();
  }
  changed_.notify_all();
}

void DownloadDigest::complete(std::int64_t size) {
  {
    std::lock_guard lock(mutex_);
    completedSize_ = size;
  }
  changed_.notify_all();
}

std::optional<std::int64_t> DownloadDigest::completedSize() const {
  std::lock_guard lock(mutex_);
  if (completedSize_ < 0) {
    return std::nullopt;
  }
  return completedSize_;
}

std::optional<std::string> DownloadDigest::wait(const std::stop_token& cancellation) {
  std::unique_lock lock(mutex_);
  while (!finished_) {
    if (cancellation.stop_requested()) {
      return std::nullopt;
    }
    changed_.wait_for(lock, cancellationInterval);
  }
  return digest_;
}

void DownloadDigest::recycle(Block block) {
  if (spares_.size() < keptSpares && block.data) {
    spares_.push_back(std::move(block.data));
  }
}

void DownloadDigest::follow() {
  try {
    followFile();
  } catch (const Sha256Error&) {
    // OpenSSL is out of memory: no digest, and the caller reads the file itself.
    std::lock_guard lock(mutex_);
    digest_.reset();
    finished_ = true;
    changed_.notify_all();
  }
}

void DownloadDigest::followFile() {
  std::vector<unsigned char> chunk(chunkBytes);
  std::optional<Sha256> digest;
  std::uint64_t hashing = 0;  // the generation `digest` belongs to
  std::int64_t offset = 0;
  std::unique_lock lock(mutex_);
  auto finish = [&](std::optional<std::string> result) {
    digest_ = std::move(result);
    finished_ = true;
    changed_.notify_all();
  };
  if (!file_) {
    finish(std::nullopt);
    return;
  }
  for (;;) {
    if (stopping_) {
      return;
    }
    if (!digest || hashing != generation_) {
      // Bytes read for an earlier generation may be of the emptied file: none of them count.
      digest.emplace();
      hashing = generation_;
      offset = 0;
    }
    const std::int64_t target = completedSize_;
    if (target >= 0 && offset >= target) {
      finish(offset == target ? std::optional(digest->finishHex()) : std::nullopt);
      return;
    }
    const std::uint64_t readFor = hashing;
    // Blocks handed over that the hash has passed are done with.
    while (!blocks_.empty() &&
           blocks_.front().offset + static_cast<std::int64_t>(blocks_.front().size) <= offset) {
      recycle(std::move(blocks_.front()));
      blocks_.pop_front();
    }
    if (!blocks_.empty() && blocks_.front().offset <= offset) {
      // The next bytes are in memory: hashed from there, not read back.
      Block block = std::move(blocks_.front());
      blocks_.pop_front();
      std::int64_t end = block.offset + static_cast<std::int64_t>(block.size);
      if (target >= 0) {
        end = std::min(end, target);
      }
      const std::int64_t from = offset;
      lock.unlock();
      digest->update(
          reinterpret_cast<const unsigned char*>(block.data.get()) + (from - block.offset),
          static_cast<std::size_t>(end - from));
      lock.lock();
      recycle(std::move(block));
      if (readFor == generation_) {
        offset = end;
      }
      continue;
    }
    std::int64_t limit = static_cast<std::int64_t>(chunk.size());
    if (target >= 0) {
      limit = std::min(limit, target - offset);
    }
    if (!blocks_.empty()) {
      // Read only up to the next block in memory.
      limit = std::min(limit, blocks_.front().offset - offset);
    }
    if (prefix_ >= 0) {
      limit = std::min(limit, prefix_ - offset);
      if (limit <= 0 && target >= 0) {
        finish(std::nullopt);  // complete, but with a hole: the caller reads the file itself
        return;
      }
      if (limit <= 0) {
        // Not in the file yet, or not announced yet.
        readerWaits_.store(true);
        changed_.wait_for(lock, recheckInterval);
        readerWaits_.store(false);
        continue;
      }
    }
    const auto wanted = static_cast<std::size_t>(limit);
    lock.unlock();
    const ssize_t got = ::pread(file_.get(), chunk.data(), wanted, offset);
    const int readError = errno;
    lock.lock();
    if (readFor != generation_) {
      continue;
    }
    if (got < 0) {
      if (readError == EINTR) {
        continue;
      }
      finish(std::nullopt);
      return;
    }
    if (got == 0) {
      if (completedSize_ >= 0 && completedSize_ == target) {
        finish(std::nullopt);  // the complete file is shorter than it was said to be
        return;
      }
      readerWaits_.store(true);
      changed_.wait_for(lock, recheckInterval);
      readerWaits_.store(false);
      continue;
    }
    lock.unlock();
    // Only this thread touches `digest`; a restart meanwhile is seen at the top of the loop.
    digest->update(chunk.data(), static_cast<std::size_t>(got));
    lock.lock();
    offset += got;
  }
}

}  // namespace corvane::platform
