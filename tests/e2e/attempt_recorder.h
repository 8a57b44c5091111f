// One installation attempt run in-process the way the window runs it: queued on the installer's
// actor with a progress callback and a cancellation token, while the test thread runs the main
// loop (the launch needs it). The callback records every value; a test can act on one.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "foundation/plain_main_loop.h"

namespace corvane::testing {

class AttemptRecorder {
 public:
  // Called on whatever thread reports, after the value was recorded.
  std::function<void(const InstallerProgress&)> onProgress;

  // Runs one attempt to its end and returns its error (null on success). Fails the test if it
  // does not end within `timeout`.
  std::exception_ptr run(MacInstaller& installer, PlainMainLoop& loop,
                         std::stop_token cancellation = {},
                         std::chrono::seconds timeout = std::chrono::seconds(120));

  // The values of the last run, in the order they were reported.
  std::vector<InstallerProgress> values() const;
  // The phases of the last run with consecutive repeats folded.
  std::vector<InstallerProgress::Phase> phases() const;

 private:
  mutable std::mutex mutex_;
  std::vector<InstallerProgress> values_;
};

std::string describePhases(const std::vector<InstallerProgress::Phase>& phases);

}  // namespace corvane::testing
