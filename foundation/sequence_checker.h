// Checks that an object which lives on one thread is used on that thread only: the main thread,
// an actor's executor, a session's worker. Debug builds (the dev preset and the sanitizer presets)
// check; release builds compile the checks away.
//
//   class Window {
//     void show() { CORVANE_CHECK_SEQUENCE(sequence_); ... }
//     SequenceChecker sequence_;  // bound to the creating thread
//   };
//
// A checker made with `detached` binds to the thread of its first check instead, for an object
// made on one thread that lives on another (an actor made by its owner, a worker's own state).
#pragma once

#include <atomic>
#include <cassert>
#include <thread>

namespace corvane {

class SequenceChecker {
 public:
  enum class Binding { creatingThread, detached };

  explicit SequenceChecker(Binding binding = Binding::creatingThread)
#ifndef NDEBUG
      : thread_(binding == Binding::creatingThread ? std::this_thread::get_id() : std::thread::id())
#endif
  {
    static_cast<void>(binding);
  }
  SequenceChecker(const SequenceChecker&) = delete;
  SequenceChecker& operator=(const SequenceChecker&) = delete;

  // True on the bound thread; binds a detached checker to the calling thread. Always true in
  // release builds.
  bool calledOnValidSequence() const {
#ifndef NDEBUG
    const std::thread::id current = std::this_thread::get_id();
    std::thread::id bound = thread_.load();
    if (bound == std::thread::id() && thread_.compare_exchange_strong(bound, current)) {
      return true;
    }
    return bound == current;
#else
    return true;
#endif
  }

  // The next check binds the checker anew.
  void detach() {
#ifndef NDEBUG
    thread_.store(std::thread::id());
#endif
  }

 private:
#ifndef NDEBUG
  mutable std::atomic<std::thread::id> thread_;
#endif
};

}  // namespace corvane

// Fails an assertion (debug builds) when called off the checker's thread.
#define CORVANE_CHECK_SEQUENCE(checker) assert((checker).calledOnValidSequence())
