// One worker thread with a queue: runs submitted work one item at a time, in order. The installer
// actor's state is touched only from here.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

#include "foundation/blocking_call.h"

namespace corvane {

class SerialExecutor {
 public:
  SerialExecutor();
  // Runs what is queued, then joins the worker.
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // From any thread, including the worker itself.
  void submit(std::function<void()> work);
  bool isCurrent() const;

  // Runs `work` on the worker and waits for its result (rethrowing its error). Called on the
  // worker itself it runs `work` at once.
  template <class F>
  std::invoke_result_t<F> call(F&& work) {
    if (isCurrent()) {
      return work();
    }
    return detail::callAndWait(
        [this](std::function<void()> closure) { submit(std::move(closure)); },
        std::forward<F>(work));
  }

 private:
  void loop();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread worker_;  // last: starts after the queue exists, joined before it goes
};

}  // namespace corvane
