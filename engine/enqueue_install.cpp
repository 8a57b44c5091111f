// Kept apart from the rest of the actor so that a program linking the engine's working area does
// not pull in the whole pipeline behind install().
#include "engine/installer.h"

namespace corvane {

void MacInstaller::enqueueInstall(ProgressCallback progress, std::stop_token cancellation,
                                  Completion completion) {
  ++attemptsInFlight_;
  executor_.submit([this, progress = std::move(progress), cancellation = std::move(cancellation),
                    completion = std::move(completion)] {
    std::exception_ptr error;
    try {
      install(progress, cancellation);
    } catch (...) {
      // Not swallowed: every error of the attempt goes to the completion unchanged.
      error = std::current_exception();
    }
    // Before the completion, so that whoever learns of the end may destroy the installer.
    --attemptsInFlight_;
    completion(std::move(error));
  });
}

}  // namespace corvane
