// SIGINT, SIGTERM and SIGHUP as requests to stop: received on a thread of their own through a
// signalfd and handed on as a call, so nothing runs in a signal handler.
#pragma once

#include <signal.h>

#include <functional>
#include <thread>

#include "platform/files/unique_fd.h"

namespace corvane::headless {

class TerminationSignals {
 public:
  // Blocks the three signals in the calling thread, which must be the first thread of the process
  // (threads made later inherit the mask, so the signals reach only the signalfd). Throws
  // std::system_error.
  TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // While it exists, a thread of its own runs `received` once per signal that arrives, with the
  // signal's number. Destroy it before whatever `received` uses.
  class Receiver {
   public:
    Receiver(TerminationSignals& signals, std::function<void(int signal)> received);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

   private:
    void receive();

    int signalFd_;
    platform::UniqueFd stopFd_;  // an eventfd that wakes the thread to end it
    std::function<void(int)> received_;
    std::thread thread_;  // last: starts once the fields above exist
  };

 private:
  sigset_t signals_{};
  platform::UniqueFd signalFd_;
};

}  // namespace corvane::headless
