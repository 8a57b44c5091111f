// A started application as the platform reports it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace corvane::platform {

class RunningApplication {
 public:
  virtual ~RunningApplication() = default;
  virtual pid_t processIdentifier() const = 0;
  virtual bool isTerminated() const = 0;
  // The bundle (the enclosing "*.app" folder) its executable was started from, if known.
  virtual std::optional<std::filesystem::path> bundleURL() const = 0;
};

}  // namespace corvane::platform
