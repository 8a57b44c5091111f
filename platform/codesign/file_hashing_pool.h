// A bounded set of threads that hash the files a bundle walk has opened, so that a bundle's files
// are read and hashed on every core while the walk goes on examining the next items. The walk
// keeps every check of the items themselves; the pool only reads open descriptors.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/unique_fd.h"

namespace corvane::platform {

class FileHashBatch;

class FileHashingPool {
 public:
  // One worker per processor this process may run on, at most 8: beyond that the files' pages,
  // not the cores, set the pace.
  static std::size_t defaultWorkerCount();

  explicit FileHashingPool(std::size_t workers = defaultWorkerCount());
  // Stops and joins the workers; every batch on the pool must be gone.
  ~FileHashingPool();
  FileHashingPool(const FileHashingPool&) = delete;
  FileHashingPool& operator=(const FileHashingPool&) = delete;

  std::size_t workerCount() const { return workers_.size(); }

 private:
  friend class FileHashBatch;

  struct Result {
    std::optional<std::string> digest;  // nothing: a read failed, with `errorNumber`
    int errorNumber = 0;
  };
  struct Job {
    UniqueFd file;
    Result* result;
    FileHashBatch* batch;
  };

  static Result hashToEnd(int fd);
  // Queues `job`, waiting while the queue is full so that few descriptors are open at once.
  void post(Job job);
  // Runs queued jobs on the calling thread until `batch` has nothing pending.
  void finish(FileHashBatch& batch);
  void work();
  // Takes the first queued job; call with `mutex_` held and the queue not empty.
  Job takeLocked();
  // Hashes outside the lock, then records the result under it.
  void run(Job job, std::unique_lock<std::mutex>& lock);

  std::size_t queueLimit_;
  std::mutex mutex_;  // guards the fields below and every batch's `pending_` and `abandoned_`
  std::condition_variable changed_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;  // last: started once the rest is ready
};

// The digests of the files one walk hands to the pool. Destroying a batch waits for its files
// still being hashed and drops those not yet started, so no job outlives it.
class FileHashBatch {
 public:
  explicit FileHashBatch(FileHashingPool& pool) : pool_(pool) {}
  ~FileHashBatch();
  FileHashBatch(const FileHashBatch&) = delete;
  FileHashBatch& operator=(const FileHashBatch&) = delete;

  // Hashes `file` from its current offset to its end on the pool; returns the file's index.
  std::size_t add(UniqueFd file);
  // Waits until every added file is hashed, helping with queued work meanwhile.
  void wait();

  // After wait(): the SHA-256 of file `index` in lower-case hexadecimal, or nothing when reading
  // it failed (errorNumber() says why).
  const std::optional<std::string>& digest(std::size_t index) const {
    return results_[index].digest;
  }
  int errorNumber(std::size_t index) const { return results_[index].errorNumber; }

 private:
  friend class FileHashingPool;

  FileHashingPool& pool_;
  // A deque: adding a result never moves those the workers are writing.
  std::deque<FileHashingPool::Result> results_;
  std::size_t pending_ = 0;  // guarded by the pool's mutex
  bool abandoned_ = false;   // guarded by the pool's mutex
};

}  // namespace corvane::platform
