// The handle of one running installation attempt: it can be asked to stop, and others can wait
// for its end. Main thread only; the attempt itself watches the stop token.
#pragma once

#include <functional>
#include <stop_token>
#include <vector>

#include "foundation/sequence_checker.h"

namespace corvane {

class InstallationTask {
 public:
  void cancel() {
    CORVANE_CHECK_SEQUENCE(sequence_);
    stop_.request_stop();
  }
  std::stop_token cancellation() const { return stop_.get_token(); }

  bool isFinished() const {
    CORVANE_CHECK_SEQUENCE(sequence_);
    return finished_;
  }
  // Runs `next` once the attempt has finished; at once when it has already.
  void whenFinished(std::function<void()> next);
  // Marks the end of the attempt and runs what waits for it, in order.
  void finish();

 private:
  SequenceChecker sequence_;  // the main thread, which makes it
  std::stop_source stop_;
  bool finished_ = false;
  std::vector<std::function<void()>> waiting_;
};

}  // namespace corvane
