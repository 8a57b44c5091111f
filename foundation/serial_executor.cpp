/*
 * Feeds one worker thread from a queue guarded by mutex_. Destruction sets stopping_, and the
 * worker leaves its loop only once the queue is empty too.
 */
#include "foundation/serial_executor.h"

namespace corvane {

SerialExecutor::SerialExecutor() : worker_([this] { loop(); }) {}

SerialExecutor::~SerialExecutor() {
  {
    // Set under the mutex so that the worker cannot miss it between testing its condition and
    // going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void SerialExecutor::submit(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

bool SerialExecutor::isCurrent() const {
  return std::this_thread::get_id() == worker_.get_id();
}

void SerialExecutor::loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {
        return;  // stopping, and nothing left to run
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked, so the work may submit more.
    work();
  }
}

}  // namespace corvane
