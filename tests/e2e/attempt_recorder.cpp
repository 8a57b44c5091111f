/*
 * Runs one installation attempt to its end while the calling thread turns the main loop, and
 * records what it reports. run clears the old values, queues the attempt and loops until the
 * completion callback sets a flag. Progress may arrive on another thread, so the values are
 * guarded by a mutex and handed out as copies. describePhases turns phases into text for messages.
 */
#include "tests/e2e/attempt_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace corvane::testing {

std::exception_ptr AttemptRecorder::run(MacInstaller& installer, PlainMainLoop& loop,
                                        std::stop_token cancellation,
                                        std::chrono::seconds timeout) {
  {
    std::lock_guard lock(mutex_);
    values_.clear();
  }
  struct Result {
    std::atomic<bool> done{false};
    std::exception_ptr error;
  };
  // Shared with the completion callback, so the callback owns what it writes to.
  const auto result = std::make_shared<Result>();
  installer.enqueueInstall(
      [this](const InstallerProgress& progress) {
        {
          std::lock_guard lock(mutex_);
          values_.push_back(progress);
        }
        // Called after the lock is released, so a handler may call values() without deadlock.
        if (onProgress) {
          onProgress(progress);
        }
      },
      std::move(cancellation),
      [result](std::exception_ptr error) {
        result->error = std::move(error);
        // Stored last: whoever sees the flag set may read the error without a lock.
        result->done.store(true);
      });
  const bool ended = loop.runUntil([&] { return result->done.load(); }, timeout);
  EXPECT_TRUE(ended) << "the attempt did not end within " << timeout.count() << " s";
  if (!ended) {
    // The attempt still runs on the actor and will report into this recorder; wait for it rather
    // than leave it behind.
    loop.runUntil([&] { return result->done.load(); }, std::chrono::hours(1));
  }
  return result->error;
}

std::vector<InstallerProgress> AttemptRecorder::values() const {
  std::lock_guard lock(mutex_);
  return values_;
}

std::vector<InstallerProgress::Phase> AttemptRecorder::phases() const {
  std::vector<InstallerProgress::Phase> phases;
  for (const auto& value : values()) {
    // Only neighbours are folded: a phase that returns later is listed again.
    if (phases.empty() || phases.back() != value.phase) {
      phases.push_back(value.phase);
    }
  }
  return phases;
}

std::string describePhases(const std::vector<InstallerProgress::Phase>& phases) {
  std::string text;
  for (const auto phase : phases) {
    switch (phase) {
      case InstallerProgress::Phase::checking:
        text += "checking ";
        break;
      case InstallerProgress::Phase::downloading:
        text += "downloading ";
        break;
      case InstallerProgress::Phase::verifying:
        text += "verifying ";
        break;
      case InstallerProgress::Phase::installing:
        text += "installing ";
        break;
    }
  }
  return text;
}

}  // namespace corvane::testing
