#include "engine/installer.h"

#include <cassert>

#include "foundation/sequence_checker.h"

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
