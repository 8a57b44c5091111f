// The window's attempt and termination logic without a window: attempts on one installer, each
// after the previous one failed (as Retry), and a stop request that cancels the running attempt,
// waits for it and cleans up before the loop ends.
#pragma once

#include <exception>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/installer.h"
#include "foundation/plain_main_loop.h"
#include "tools/headless/progress_lines.h"

namespace corvane::headless {

class HeadlessSession {
 public:
  // Everything is used on the main thread (the thread of `loop`) and must outlive run().
  HeadlessSession(MacInstaller& installer, PlainMainLoop& loop, ProgressLines& lines, int attempts);

  // Runs the attempts on the loop; returns once cleanup() has run. 0 after a successful attempt,
  // 1 otherwise.
  int run();
  // Main thread: cancel the running attempt and finish. Later requests change nothing.
  void requestStop();

 private:
  void startAttempt();
  // What the main thread needs of an attempt's end, taken from its error on the actor.
  struct AttemptEnd {
    std::string resultLine;
    bool succeeded = false;
    bool nothingLeftToTry = false;  // no other attempt can do better (after `outdated`)
  };
  void attemptEnded(int attempt, const AttemptEnd& end);
  void finish();

  MacInstaller& installer_;
  PlainMainLoop& loop_;
  ProgressLines& lines_;
  const int attempts_;
  int attemptsStarted_ = 0;
  std::optional<std::stop_source> running_;
  bool stopping_ = false;
  bool finishing_ = false;
  bool succeeded_ = false;
};

}  // namespace corvane::headless
