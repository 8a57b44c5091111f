// What the window needs of the installer: one attempt at a time, and the release of the working
// area once no attempt uses it. The installer actor implements it; tests use a controllable one.
#pragma once

#include <exception>
#include <functional>
#include <stop_token>

#include "foundation/progress.h"

namespace corvane {

class InstallationService {
 public:
  using Completion = std::function<void(std::exception_ptr error)>;
  virtual ~InstallationService() = default;

  // Runs one attempt. `progress` and then, once, `completion` (with the attempt's error, or null
  // on success) may run on any thread. A stop request makes the attempt end without undue delay.
  virtual void install(ProgressCallback progress, std::stop_token cancellation,
                       Completion completion) = 0;
  // Discards the working area; `done` runs once afterwards, on any thread. Never fails.
  virtual void cleanup(std::function<void()> done) = 0;
};

}  // namespace corvane
