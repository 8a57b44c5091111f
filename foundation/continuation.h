// A one-shot continuation: resumed exactly once, from any thread, with a value or with any error
// unchanged; the waiting side blocks until then. Copies share one state.
#pragma once

#include <atomic>
#include <cassert>
#include <exception>
#include <future>
#include <memory>
#include <type_traits>

namespace corvane {

template <class T = void>
class Continuation {
 public:
  Continuation() : state_(std::make_shared<State>()) {
    state_->future = state_->promise.get_future();
  }

  // Resumes with success. Returns false (and changes nothing) if it was already resumed.
  template <class... Args>
  bool resume(Args&&... value) {
    if (state_->resumed.exchange(true)) {
      assert(!"continuation resumed twice");
      return false;
    }
    state_->promise.set_value(std::forward<Args>(value)...);
    return true;
  }

  // Resumes with an error, unchanged.
  bool resumeThrowing(std::exception_ptr error) {
    if (state_->resumed.exchange(true)) {
      assert(!"continuation resumed twice");
      return false;
    }
    state_->promise.set_exception(std::move(error));
    return true;
  }

  // Waits until resumed; returns the value or rethrows the error. Call once.
  T wait() const { return state_->future.get(); }

 private:
  struct State {
    std::promise<T> promise;
    std::future<T> future;
    std::atomic<bool> resumed{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace corvane
