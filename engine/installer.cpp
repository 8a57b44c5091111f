#include "engine/installer.h"

#include <cassert>
#include <exception>
#include <string>

#include "engine/attempt/attempt.h"
#include "engine/boundary_mapping.h"
#include "foundation/errors.h"
#include "foundation/sequence_checker.h"
#include "platform/log/system_log.h"

namespace corvane {

MacInstaller::MacInstaller(Url origin, InstallerEnvironment environment)
    : origin_(std::move(origin)), environment_(std::move(environment)) {}

// The executor goes first (it is the last field): it runs what is still queued, which may use the
// other fields, and joins its worker before they are destroyed. No file-system work happens here.
MacInstaller::~MacInstaller() {
  // Joining a busy actor on the main thread would wait for work that may itself be waiting for
  // the main thread; joining it from the actor would wait for itself.
  assert(!executor_.isCurrent());
  assert(environment_.mainThread == nullptr || !environment_.mainThread->isCurrent() ||
         attemptsInFlight_.load() == 0);
}

void MacInstaller::assertOnActor() const {
  CORVANE_CHECK_SEQUENCE(actorSequence_);
}

// The attempt goes after its outcome is logged: the log line comes first, then its resources are
// released in reverse order.
void MacInstaller::install(const ProgressCallback& progress, std::stop_token cancellation) {
  assertOnActor();
  Attempt attempt(origin_, environment_, workingArea_, progress, std::move(cancellation));
  try {
    try {
      performInstall(attempt);
    } catch (...) {
      rethrowAtEngineBoundary(std::current_exception());
    }
  } catch (const CancellationError&) {
    throw;  // the user asked for it: nothing to tell support
  } catch (...) {
    // Every other failed attempt leaves one line saying what refused and why.
    const std::exception_ptr error = std::current_exception();
    std::string cause = describeCause(error);
    if (!attempt.firstTryCause.empty() && attempt.firstTryCause != cause) {
      cause = "first try: " + attempt.firstTryCause + "; last try: " + cause;
    }
    if (attempt.launchCause) {
      cause = "launch: " + *attempt.launchCause + "; rollback: " + cause;
    }
    platform::writeFailureLog(failureKeyOf(error), cause);
    throw;
  }
}

void MacInstaller::enqueueCleanup(std::function<void()> done) {
  executor_.submit([this, done = std::move(done)] {
    cleanup();
    if (done) {
      done();
    }
  });
}

void MacInstaller::cleanup() {
  assertOnActor();
  workingArea_.discard();
}

}  // namespace corvane
