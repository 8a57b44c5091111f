#include "foundation/failure.h"

#include <cassert>

namespace corvane {

InstallerFailureError::InstallerFailureError(InstallerFailure failure, std::string reason)
    : failure_(failure),
      reason_(std::move(reason)),
      description_(std::string(failure_.localizationKey()) + ": " + reason_) {
  assert(!reason_.empty() && "a failure names its reason");
}

void throwFailure(InstallerFailure failure, std::string reason) {
  throw InstallerFailureError(failure, std::move(reason));
}

}  // namespace corvane
