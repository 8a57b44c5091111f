// One worker thread with a queue: runs submitted work one item at a time, in order. The installer
// actor's state is touched only from here.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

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
    using Result = std::invoke_result_t<F>;
    if (isCurrent()) {
      return work();
    }
    std::packaged_task<Result()> task(std::forward<F>(work));
    auto future = task.get_future();
    auto shared = std::make_shared<std::packaged_task<Result()>>(std::move(task));
    submit([shared] { (*shared)(); });
    return future.get();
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
