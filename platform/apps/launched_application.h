// A child process started by the application launcher, watched through a process descriptor so
// that its identifier can never be mistaken for a later process's.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/apps/running_application.h"
#include "platform/files/unique_fd.h"

namespace corvane::platform {

class LaunchedApplication final : public RunningApplication {
 public:
  // Takes over a child of this process and its pidfd.
  LaunchedApplication(pid_t process, UniqueFd processDescriptor);
  LaunchedApplication(const LaunchedApplication&) = delete;
  LaunchedApplication& operator=(const LaunchedApplication&) = delete;
  // A child that is still running is handed to a waiter in the background, which collects it when
  // it ends, so that it never stays behind as a zombie.
  ~LaunchedApplication() override;

  pid_t processIdentifier() const override { return process_; }
  // Collects the child as soon as it has ended.
  bool isTerminated() const override;
  std::optional<std::filesystem::path> bundleURL() const override;

 private:
  // With the mutex held: whether the child has ended, collecting it if so.
  bool collectIfEnded() const;

  const pid_t process_;
  mutable std::mutex mutex_;
  mutable UniqueFd processDescriptor_;  // empty once the child has been collected
};

}  // namespace corvane::platform
