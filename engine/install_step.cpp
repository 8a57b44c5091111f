#include "engine/install_step.h"

#include <exception>

#include "engine/attempt/attempt.h"
#include "foundation/errors.h"

namespace corvane {

void runInstallStep(const InstallStep& step, Attempt& attempt) {
  if (step.needs == Needs::wholeArchive && attempt.stagedByRanges) {
    return;
  }
  try {
    step.run(attempt);
  } catch (const CancellationError&) {
    throw;  // a cancelled step proved nothing wrong with the working area
  } catch (...) {
    if (step.onFailure == OnFailure::discardWorkingArea) {
      attempt.workingArea.discard();
    }
    throw;
  }
}

}  // namespace corvane
