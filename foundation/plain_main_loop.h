// A main loop without a window toolkit, for tests and the headless driver.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/main_thread.h"

namespace corvane {

class PlainMainLoop final : public MainThread {
 public:
  // The thread that constructs the loop is its main thread.
  PlainMainLoop();

  void post(std::function<void()> work) override;
  void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
  bool isCurrent() const override;

  // Runs posted work and due timers until quit() is called (from any thread).
  void run();
  void quit();
  // Runs the loop until `done` (checked on the main thread after each item) holds or `timeout` has
  // passed; returns whether `done` holds.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  using Clock = std::chrono::steady_clock;
  // Takes one runnable item, waiting until `deadline` at most; false when none came.
  bool runOne(Clock::time_point deadline);

  std::thread::id mainThread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::multimap<Clock::time_point, std::function<void()>> timers_;
  bool quitRequested_ = false;
};

}  // namespace corvane
