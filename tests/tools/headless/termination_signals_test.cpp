/*
 * Sends the process three termination signals and checks that each reaches the registered receiver
 * as an ordinary call while the process lives on.
 */
#include "tools/headless/termination_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace corvane::headless {
namespace {

// Each signal arrives as a call on the receiving thread, and none of them ends the process.
TEST(TerminationSignals, DeliversEachSignalAsACall) {
  TerminationSignals signals;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<int> received;
  {
    const TerminationSignals::Receiver receiver(signals, [&](int signal) {
      std::lock_guard lock(mutex);
      received.push_back(signal);
      arrived.notify_all();
    });
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      ASSERT_EQ(::kill(::getpid(), signal), 0);
      // Waiting for each signal before sending the next fixes the order, since different pending
      // signals need not arrive as sent.
      std::unique_lock lock(mutex);
      // The time limit turns a lost signal into a failure instead of a hang.
      ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30),
                                   [&] { return !received.empty() && received.back() == signal; }))
          << "signal " << signal << " did not arrive";
    }
  }
  EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
}

}  // namespace
}  // namespace corvane::headless
