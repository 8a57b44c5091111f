/*
 * Runs posted closures and timers on the thread that constructed the loop. Any thread may add work
 * under mutex_ and wake the loop; run and runUntil then take it out through runOne, one item at a
 * time.
 */
#include "foundation/plain_main_loop.h"

#include <algorithm>

namespace corvane {

PlainMainLoop::PlainMainLoop() : mainThread_(std::this_thread::get_id()) {}

void PlainMainLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void PlainMainLoop::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // Timers due at the same instant keep the order in which they were added.
    timers_.emplace(Clock::now() + delay, std::move(work));
  }
  wake_.notify_one();
}

bool PlainMainLoop::isCurrent() const {
  return std::this_thread::get_id() == mainThread_;
}

bool PlainMainLoop::runOne(Clock::time_point deadline) {
  std::function<void()> work;
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Queued work goes before due timers, and both go before the quit check, so quit() does not
      // drop work that is already runnable.
      if (!queue_.empty()) {
        work = std::move(queue_.front());
        queue_.pop_front();
        break;
      }
      const auto now = Clock::now();
      if (!timers_.empty() && timers_.begin()->first <= now) {
        work = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        break;
      }
      if (quitRequested_ || now >= deadline) {
        return false;
      }
      // Sleeps until the earlier of the two times: with the deadline 5 ms away and a timer due in
      // 2 ms, it wakes after 2.
      auto wakeAt = deadline;
      if (!timers_.empty() && timers_.begin()->first < wakeAt) {
        wakeAt = timers_.begin()->first;
      }
      wake_.wait_until(lock, wakeAt);
    }
  }
  // The lock is released by now, so the work can itself call post, postAfter or quit without
  // deadlock.
  work();
  return true;
}

void PlainMainLoop::run() {
  {
    std::lock_guard lock(mutex_);
    quitRequested_ = false;
  }
  while (runOne(Clock::time_point::max())) {
  }
}

void PlainMainLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quitRequested_ = true;
  }
  wake_.notify_one();
}

bool PlainMainLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // `done` may depend on other threads, which do not wake the loop: look again every few
  // milliseconds even when no work arrives.
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    runOne(std::min(deadline, Clock::now() + std::chrono::milliseconds(5)));
  }
  return true;
}

}  // namespace corvane
