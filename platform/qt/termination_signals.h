// Turns SIGTERM, SIGINT and SIGHUP into calls on the main thread, so that a signal ends the
// installer through the same path as the Quit button. One instance per process at a time.
#pragma once

#include <signal.h>

#include <array>
#include <functional>
#include <memory>

#include "platform/files/unique_fd.h"

class QSocketNotifier;

namespace corvane::platform {

class TerminationSignals {
 public:
  static constexpr std::array<int, 3> handled = {SIGTERM, SIGINT, SIGHUP};

  // `onSignal` runs on the constructing thread's Qt loop with the signal's number. Throws
  // std::system_error when the pipe cannot be made, std::logic_error when another instance lives.
  explicit TerminationSignals(std::function<void(int)> onSignal);
  // Restores the handlers that were there before.
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void readPending();

  std::function<void(int)> onSignal_;
  // The handler may only write to a descriptor; the loop watches the other end.
  UniqueFd readEnd_;
  UniqueFd writeEnd_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::array<struct sigaction, handled.size()> previous_{};
};

}  // namespace corvane::platform
