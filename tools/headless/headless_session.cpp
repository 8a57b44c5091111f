#include "tools/headless/headless_session.h"

#include "foundation/error_dispatch.h"
#include "foundation/failure.h"

namespace corvane::headless {
namespace {

// Whether another attempt on the same installer can do better, as the window's Retry would try.
// After `outdated` the window's Retry opens the download page instead of installing.
bool anotherAttemptCanHelp(InstallerFailure failure) {
  switch (failure) {
    case InstallerFailure::outdated:
      return false;
    case InstallerFailure::failed:
    case InstallerFailure::closeApp:
    case InstallerFailure::unsupported:
    case InstallerFailure::insufficientSpace:
    case InstallerFailure::permissionDenied:
      return true;
  }
  return true;
}

bool endsTheSession(const std::exception_ptr& error) {
  if (!error) {
    return false;
  }
  return dispatchError(
      error,
      [](const InstallerFailureError& failure) {
        return !anotherAttemptCanHelp(failure.failure());
      },
      [] { return false; });
}

}  // namespace

HeadlessSession::HeadlessSession(MacInstaller& installer, PlainMainLoop& loop, ProgressLines& lines,
                                 int attempts)
    : installer_(installer), loop_(loop), lines_(lines), attempts_(attempts) {}

int HeadlessSession::run() {
  loop_.post([this] { startAttempt(); });
  loop_.run();
  return succeeded_ ? 0 : 1;
}

void HeadlessSession::requestStop() {
  if (stopping_) {
    return;
  }
  stopping_ = true;
  if (running_) {
    // The attempt's end finishes the session.
    running_->request_stop();
  } else if (!finishing_) {
    finish();
  }
}

void HeadlessSession::startAttempt() {
  if (stopping_) {
    finish();
    return;
  }
  const int attempt = ++attemptsStarted_;
  running_.emplace();
  lines_.beginAttempt(attempt);
  ProgressLines& lines = lines_;
  PlainMainLoop& loop = loop_;
  installer_.enqueueInstall(
      [&lines, attempt](const InstallerProgress& progress) { lines.progress(attempt, progress); },
      running_->get_token(),
      [this, &loop, attempt](std::exception_ptr error) {
        // The error stays on the actor: the main thread gets only what it needs of it.
        const AttemptEnd end{resultLine(error), !error, endsTheSession(error)};
        loop.post([this, attempt, end] { attemptEnded(attempt, end); });
      });
}

void HeadlessSession::attemptEnded(int attempt, const AttemptEnd& end) {
  running_.reset();
  lines_.endAttempt(attempt, end.resultLine);
  if (end.succeeded) {
    succeeded_ = true;
    finish();
    return;
  }
  if (stopping_ || attemptsStarted_ >= attempts_ || end.nothingLeftToTry) {
    finish();
    return;
  }
  startAttempt();
}

void HeadlessSession::finish() {
  if (finishing_) {
    return;
  }
  finishing_ = true;
  PlainMainLoop& loop = loop_;
  installer_.enqueueCleanup([&loop] { loop.quit(); });
}

}  // namespace corvane::headless
