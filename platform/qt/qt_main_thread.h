// The main thread of a Qt program as the engine sees it: closures posted from any thread run one
// per turn of Qt's event loop, in the order they were posted; timers are Qt's precise timers.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/main_thread.h"

namespace corvane::platform {

class QtMainThread final : public MainThread {
 public:
  // Construct on the thread that runs the QApplication's loop. Whatever posts must stop before
  // this object goes; work still queued then is dropped.
  QtMainThread();
  ~QtMainThread() override;
  QtMainThread(const QtMainThread&) = delete;
  QtMainThread& operator=(const QtMainThread&) = delete;

  void post(std::function<void()> work) override;
  void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
  bool isCurrent() const override;

 private:
  class Receiver;
  void runNext();

  const std::thread::id thread_;
  // The closures travel in this queue under a standard mutex rather than inside Qt's events, so
  // that the hand-over between threads is plain to see (and to ThreadSanitizer).
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::unique_ptr<Receiver> receiver_;  // last: gone first, so no queued wake-up outlives the queue
};

}  // namespace corvane::platform
