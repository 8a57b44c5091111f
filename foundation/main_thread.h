// The main thread as the engine sees it: a loop that runs posted closures and timers one at a
// time and never blocks. The window uses Qt's loop; tests and the headless driver a plain one.
#pragma once

#include <chrono>
#include <functional>
#include <type_traits>

#include "foundation/blocking_call.h"

namespace corvane {

class MainThread {
 public:
  virtual ~MainThread() = default;

  // From any thread: runs `work` on the main thread on a later turn of its loop.
  virtual void post(std::function<void()> work) = 0;
  // From any thread: runs `work` on the main thread once `delay` has passed (a steady clock).
  virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  virtual bool isCurrent() const = 0;

  // From another thread: runs `work` on the main thread and waits for its result (rethrowing its
  // error). On the main thread itself it runs `work` at once.
  template <class F>
  std::invoke_result_t<F> call(F&& work) {
    if (isCurrent()) {
      return work();
    }
    return detail::callAndWait([this](std::function<void()> closure) { post(std::move(closure)); },
                               std::forward<F>(work));
  }
};

}  // namespace corvane
