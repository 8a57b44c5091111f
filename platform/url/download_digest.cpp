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

void DownloadDigest::restart() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    if (prefix_ > 0) {
      prefix_ = 0;
    }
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
    std::int64_t limit = static_cast<std::int64_t>(chunk.size());
    if (target >= 0) {
      limit = std::min(limit, target - offset);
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
