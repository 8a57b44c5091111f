#include "platform/codesign/file_hashing_pool.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>

#include "foundation/errors.h"
#include "platform/crypto/sha256.h"

namespace corvane::platform {
namespace {

constexpr std::size_t maximumWorkers = 8;
// Queued files per worker: enough that no worker waits for the walk, few enough that the open
// descriptors stay far below any limit.
constexpr std::size_t queuedPerWorker = 4;

}  // namespace

FileHashingPool::Result FileHashingPool::hashToEnd(int fd) {
  Result result;
  try {
    result.digest = sha256HexOfDescriptor(fd);
  } catch (const FileSystemError& error) {
    result.errorNumber = error.errorNumber();
  } catch (const Sha256Error&) {
    result.errorNumber = ENOMEM;  // OpenSSL fails to start or feed a digest only for lack of memory
  }
  return result;
}

std::size_t FileHashingPool::defaultWorkerCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::size_t processors = 0;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    processors = static_cast<std::size_t>(CPU_COUNT(&allowed));
  }
  if (processors == 0) {
    processors = std::thread::hardware_concurrency();
  }
  return std::clamp<std::size_t>(processors, 1, maximumWorkers);
}

FileHashingPool::FileHashingPool(std::size_t workers)
    : queueLimit_(std::max<std::size_t>(workers, 1) * queuedPerWorker) {
  workers_.reserve(workers);
  try {
    for (std::size_t index = 0; index < workers; ++index) {
      workers_.emplace_back([this] { work(); });
    }
  } catch (...) {
    // Fewer threads than asked for: stop those that started, and let the caller know.
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (auto& worker : workers_) {
      worker.join();
    }
    throw;
  }
}

FileHashingPool::~FileHashingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& worker : workers_) {
    worker.join();
  }
}

void FileHashingPool::post(Job job) {
  std::unique_lock lock(mutex_);
  if (workers_.empty()) {
    // Nobody else would take it: hashed here and now.
    ++job.batch->pending_;
    run(std::move(job), lock);
    return;
  }
  changed_.wait(lock, [this] { return queue_.size() < queueLimit_; });
  FileHashBatch& batch = *job.batch;
  queue_.push_back(std::move(job));
  ++batch.pending_;
  changed_.notify_all();
}

void FileHashingPool::finish(FileHashBatch& batch) {
  std::unique_lock lock(mutex_);
  while (batch.pending_ > 0) {
    if (!queue_.empty()) {
      // Any batch's job: the thread would otherwise only wait.
      run(takeLocked(), lock);
    } else {
      changed_.wait(lock);
    }
  }
}

void FileHashingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) {
      return;
    }
    run(takeLocked(), lock);
  }
}

FileHashingPool::Job FileHashingPool::takeLocked() {
  Job job = std::move(queue_.front());
  queue_.pop_front();
  changed_.notify_all();  // a place in the queue is free
  return job;
}

void FileHashingPool::run(Job job, std::unique_lock<std::mutex>& lock) {
  if (!job.batch->abandoned_) {
    lock.unlock();
    // Only this thread writes `*job.result` until `pending_` says it is done.
    *job.result = hashToEnd(job.file.get());
    job.file.reset();
    lock.lock();
  }
  --job.batch->pending_;
  changed_.notify_all();
}

FileHashBatch::~FileHashBatch() {
  {
    std::lock_guard lock(pool_.mutex_);
    abandoned_ = true;
  }
  pool_.finish(*this);
}

std::size_t FileHashBatch::add(UniqueFd file) {
  results_.emplace_back();
  pool_.post({std::move(file), &results_.back(), this});
  return results_.size() - 1;
}

void FileHashBatch::wait() {
  pool_.finish(*this);
}

}  // namespace corvane::platform
