/*
 * Carries a termination request from whoever makes it to the end of the event loop. terminate()
 * puts the question to the delegate, and a yes, given at once or later through the reply, ends in
 * confirmTermination(), which sets a flag that is not cleared again. That flag turns later
 * terminate() and reopen() calls into no-ops. Without a delegate, a request is confirmed straight
 * away.
 */
#include "platform/qt/application.h"

#include <QApplication>
#include <QWidget>

#include "platform/qt/termination_signals.h"

namespace corvane::platform {

Application::Application()
    : mainThread_(std::make_unique<QtMainThread>()),
      signals_(std::make_unique<TerminationSignals>([this](int) { terminate(); })) {
  // Closing a window is never a way out of the installer.
  QApplication::setQuitOnLastWindowClosed(false);
}

Application::~Application() = default;

int Application::run() {
  running_ = true;
  mainThread_->post([this] {
    if (delegate_ != nullptr) {
      delegate_->applicationDidFinishLaunching();
    }
  });
  // A confirmation that came before run() found no loop to exit, so entering one now would leave
  // it running with nothing to end it.
  const int status = terminationConfirmed_ ? 0 : QApplication::exec();
  running_ = false;
  return status;
}

void Application::terminate() {
  if (terminationConfirmed_) {
    return;
  }
  if (delegate_ == nullptr) {
    confirmTermination();
    return;
  }
  switch (delegate_->applicationShouldTerminate(*this)) {
    case TerminateReply::terminateNow:
      confirmTermination();
      break;
    case TerminateReply::terminateLater:
      // Set only after the delegate returns: a reply made from inside its callback finds nothing
      // pending and is dropped.
      terminationPending_ = true;
      break;
    case TerminateReply::terminateCancel:
      break;
  }
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate) {
  if (!terminationPending_) {
    return;
  }
  terminationPending_ = false;
  if (shouldTerminate) {
    confirmTermination();
  }
}

void Application::reopen() {
  if (delegate_ == nullptr || terminationConfirmed_) {
    return;
  }
  bool hasVisibleWindows = false;
  for (const QWidget* widget : QApplication::topLevelWidgets()) {
    hasVisibleWindows |= widget->isVisible() && !widget->isMinimized();
  }
  delegate_->applicationShouldHandleReopen(*this, hasVisibleWindows);
}

void Application::confirmTermination() {
  terminationConfirmed_ = true;
  Q_EMIT terminationConfirmed();
  if (running_) {
    // exit(), not quit(): quit() would first ask the windows to close, and the window turns a
    // close request into another termination request.
    QApplication::exit(0);
  }
}

}  // namespace corvane::platform
