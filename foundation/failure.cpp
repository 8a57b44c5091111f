/*
 * Gives each failure kind its message key and throws the exception that joins a kind with a reason
 * for the log.
 */
#include "foundation/failure.h"

namespace corvane {

std::string_view InstallerFailure::localizationKey() const {
  switch (kind_) {
    case failed:
      return "failed";
    case closeApp:
      return "closeApp";
    case outdated:
      return "outdated";
    case unsupported:
      return "unsupported";
    case insufficientSpace:
      return "insufficientSpace";
    case permissionDenied:
      return "permissionDenied";
  }
  // Reached only when kind_ holds a value outside the enumerators; a new kind needs its own case
  // above.
  return "failed";
}

const char* InstallerFailureError::what() const noexcept {
  // The keys are string literals, so the view is NUL-terminated.
  return failure_.localizationKey().data();
}

void throwFailure(InstallerFailure failure, std::string reason) {
  throw InstallerFailureError(failure, std::move(reason));
}

}  // namespace corvane
