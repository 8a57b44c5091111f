// Runs work on another thread and waits for its result. The worker hands the result or the error
// over under a mutex and keeps no reference to either, so nothing of it is touched by two threads
// without an order between them.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace corvane::detail {

// `submit` queues a closure on the other thread; `work` runs there.
template <class Submit, class F>
std::invoke_result_t<F> callAndWait(Submit&& submit, F&& work) {
  using Result = std::invoke_result_t<F>;
  using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::optional<Stored> result;
  std::exception_ptr error;

  submit([&] {
    std::optional<Stored> value;
    std::exception_ptr failure;
    try {
      if constexpr (std::is_void_v<Result>) {
        work();
        value.emplace(true);
      } else {
        value.emplace(work());
      }
    } catch (...) {
      failure = std::current_exception();
    }
    // The catch block has ended, so the worker holds the error only through `failure`, which is
    // moved out before the caller can wake.
    std::lock_guard lock(mutex);
    result = std::move(value);
    error = std::move(failure);
    done = true;
    finished.notify_one();
  });

  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done; });
  if (error) {
    std::rethrow_exception(std::move(error));
  }
  if constexpr (!std::is_void_v<Result>) {
    return std::move(*result);
  }
}

}  // namespace corvane::detail
