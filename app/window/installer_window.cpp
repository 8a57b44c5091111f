#include "app/window/installer_window.h"

#include <QKeySequence>
#include <QPointer>
#include <QString>
#include <cassert>

#include "foundation/error_dispatch.h"
#include "foundation/failure.h"
#include "platform/log/system_log.h"

namespace corvane {
namespace {

struct PhaseDisplay {
  int rank;
  std::string_view key;
};

PhaseDisplay displayOf(InstallerProgress::Phase phase) {
  switch (phase) {
    case InstallerProgress::Phase::checking:
      return {0, "checking"};
    case InstallerProgress::Phase::downloading:
      return {1, "downloading"};
    case InstallerProgress::Phase::verifying:
      return {2, "verifying"};
    case InstallerProgress::Phase::installing:
      return {3, "installing"};
  }
  return {0, "checking"};
}

// What the second button does after each kind of failure. After `outdated` the server will never
// take this installer again, so the button opens the download page, for the rest of the process.
enum class RetryButton { installsAgain, opensDownloadPage };

RetryButton retryButtonAfter(InstallerFailure failure) {
  switch (failure) {
    case InstallerFailure::outdated:
      return RetryButton::opensDownloadPage;
    case InstallerFailure::failed:
    case InstallerFailure::closeApp:
    case InstallerFailure::unsupported:
    case InstallerFailure::insufficientSpace:
    case InstallerFailure::permissionDenied:
      return RetryButton::installsAgain;
  }
  return RetryButton::installsAgain;
}

QString qt(const std::string& text) {
  return QString::fromStdString(text);
}

// Qt reads "[*]" in a window title as the place of its modified mark and drops it; written twice it
// stands for itself, so the title shows exactly as the strings table has it.
QString literalWindowTitle(const std::string& title) {
  return qt(title).replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
}

// What the engine's threads hold of one attempt: the way to the main thread, and the window only
// weakly (read on the main thread alone).
struct AttemptLink {
  MainThread* mainThread;
  QPointer<InstallerWindow> window;
  std::shared_ptr<InstallationTask> task;
};

}  // namespace

InstallerWindow::InstallerWindow(const Url& origin, StringsTable strings,
                                 std::unique_ptr<InstallationService> installer,
                                 platform::Application& application, platform::UrlOpener openURL)
    : installer_(std::move(installer)),
      downloadPage_(origin.appendingPathComponent("download")),
      strings_(std::move(strings)),
      window_(std::make_unique<InstallerWindowWidget>()),
      status_(&window_->status()),
      progressIndicator_(&window_->progressIndicator()),
      retry_(&window_->retry()),
      quit_(&window_->quit()),
      application_(application),
      openURL_(std::move(openURL)) {
  window_->setWindowTitle(literalWindowTitle(text("title")));
  window_->setCloseRequestHandler([this] { application_.terminate(); });

  // The status takes the application's font, which is the desktop's system font and follows it
  // when the user changes it; the window chooses its lines and width.
  setStatusText(std::string(), std::string_view());

  progressIndicator_->setRange(0, 100);
  // Named by what it shows the progress of; its value is the percentage.
  progressIndicator_->setAccessibleName(qt(text("downloadProgress")));

  retry_->setTitle(qt(text("retry")));
  connect(retry_, &QPushButton::clicked, this, [this] {
    if (retryOpensDownloadPage_) {
      openDownloadPage();
    } else {
      start();
    }
  });

  // A button's key presses it only while the button is enabled.
  quit_->setTitle(qt(text("quit")));
  quit_->setKey(QKeySequence(Qt::Key_Escape));
  connect(quit_, &QPushButton::clicked, this, [this] { requestQuit(); });

  // Return and the keypad's Enter press the button that has the focus, as a screen reader has
  // just named it; Ctrl+Q is Quit while it is enabled.
  window_->setReturnHandler([this] { pressReturn(); });
  connect(&window_->quitShortcut(), &QShortcut::activated, this, [this] {
    if (quit_->isEnabled()) {
      quit_->animateClick();
    }
  });

  window_->center();
}

InstallerWindow::~InstallerWindow() {
  // A window that goes before its attempt has ended (tests do that) does not leave it running.
  if (installation_) {
    installation_->cancel();
  }
}

void InstallerWindow::applicationDidFinishLaunching() {
  makeKeyAndOrderFront();
  start();
}

bool InstallerWindow::applicationShouldHandleReopen(platform::Application&, bool) {
  makeKeyAndOrderFront();
  return true;
}

void InstallerWindow::makeKeyAndOrderFront() {
  if (window_->isMinimized()) {
    window_->showNormal();
  } else {
    window_->show();
  }
  window_->raise();
  window_->activateWindow();
}

void InstallerWindow::start() {
  CORVANE_CHECK_SEQUENCE(mainSequence_);
  if (installation_ || terminating_) {
    return;
  }
  retry_->setEnabled(false);
  latestPhase_ = 0;
  update(InstallerProgress::checking());

  auto task = std::make_shared<InstallationTask>();
  // Stored before the engine can report anything: the reports find it set.
  installation_ = task;
  auto link = std::make_shared<const AttemptLink>(
      AttemptLink{&application_.mainThread(), QPointer<InstallerWindow>(this), task});

  ProgressCallback progress = [link](const InstallerProgress& value) {
    // One main-thread task per value; nothing here waits.
    link->mainThread->post([link, value] {
      if (InstallerWindow* window = link->window.data()) {
        window->receive(value, link->task);
      }
    });
  };
  auto completion = [link](std::exception_ptr error) {
    link->mainThread->post([link, error = std::move(error)] {
      if (InstallerWindow* window = link->window.data()) {
        window->attemptEnded(link->task, error);
      }
      link->task->finish();
    });
  };
  installer_->install(std::move(progress), task->cancellation(), std::move(completion));
}

void InstallerWindow::receive(const InstallerProgress& value,
                              const std::shared_ptr<InstallationTask>& task) {
  // Late values of an attempt that has ended (or of an earlier one) change nothing.
  if (terminating_ || !installation_ || installation_ != task) {
    return;
  }
  update(value);
}

void InstallerWindow::attemptEnded(const std::shared_ptr<InstallationTask>& task,
                                   const std::exception_ptr& error) {
  if (installation_ == task) {
    installation_.reset();
  }
  if (terminating_) {
    return;
  }
  if (!error) {
    // The status stays as it is; the installer simply quits.
    requestQuit();
    return;
  }
  showFailure(error);
}

void InstallerWindow::update(const InstallerProgress& value) {
  const PhaseDisplay display = displayOf(value.phase);
  if (display.rank < latestPhase_) {
    return;
  }
  latestPhase_ = display.rank;
  progressIndicator_->setHidden(false);
  if (value.phase == InstallerProgress::Phase::downloading && value.percent) {
    setStatusText(formatDownloadStatus(text("downloading"), *value.percent, value.bytesPerSecond),
                  display.key);
    progressIndicator_->setIndeterminate(false);
    progressIndicator_->setDoubleValue(static_cast<double>(*value.percent));
  } else {
    setStatusText(text(display.key), display.key);
    progressIndicator_->setIndeterminate(true);
    progressIndicator_->startAnimation();
  }
}

void InstallerWindow::showFailure(const std::exception_ptr& error) {
  CORVANE_CHECK_SEQUENCE(mainSequence_);
  progressIndicator_->stopAnimation();
  progressIndicator_->setHidden(true);
  // Every other error reads as a failure in general.
  const InstallerFailure failure = dispatchError(
      error, [](const InstallerFailureError& raised) { return raised.failure(); },
      [] { return InstallerFailure(InstallerFailure::failed); });
  const std::string_view key = failure.localizationKey();
  setStatusText(text(key), key);
  if (retryButtonAfter(failure) == RetryButton::opensDownloadPage) {
    retry_->setTitle(qt(text("openDownloadPage")));
    retryOpensDownloadPage_ = true;
  }
  retry_->setEnabled(true);
  // What the user can do next has the focus, and screen readers name it.
  retry_->setFocus(Qt::OtherFocusReason);
}

void InstallerWindow::pressReturn() {
  // While an attempt runs there is nothing to press, though Quit has the focus; once termination
  // has begun, neither button is there to press.
  if (installation_ || terminating_) {
    return;
  }
  QWidget* focused = window_->focusWidget();
  QPushButton* target = retry_;
  if (focused == quit_) {
    target = quit_;
  }
  if (target->isEnabled()) {
    target->animateClick();
  }
}

void InstallerWindow::openDownloadPage() {
  // A click delivered late (a shortcut's click comes a moment after the key) starts nothing once
  // the installer is ending.
  if (terminating_) {
    return;
  }
  if (!openURL_(downloadPage_)) {
    platform::writeFailureLog("downloadPage",
                              "no handler opened " + downloadPage_.absoluteString());
    // The address to type into a browser, on a line of its own and selectable; each failed
    // opening is told to screen readers again, since nothing else on screen changes.
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    announcedKey_.clear();
    setStatusText(text("downloadPageUnavailable") + "\n" + downloadPage_.absoluteString(),
                  "downloadPageUnavailable");
  }
}

void InstallerWindow::requestQuit() {
  platform::Application* application = &application_;
  application_.mainThread().post([application] { application->terminate(); });
}

platform::TerminateReply InstallerWindow::applicationShouldTerminate(
    platform::Application& application) {
  CORVANE_CHECK_SEQUENCE(mainSequence_);
  if (terminating_) {
    return platform::TerminateReply::terminateLater;
  }
  terminating_ = true;
  retry_->setEnabled(false);
  quit_->setEnabled(false);
  const std::shared_ptr<InstallationTask> attempt = installation_;
  if (attempt) {
    attempt->cancel();
  }

  MainThread* mainThread = &application_.mainThread();
  auto cleanUpThenConfirm = [self = QPointer<InstallerWindow>(this), mainThread, &application] {
    const auto confirm = [mainThread, &application] {
      mainThread->post([&application] { application.replyToApplicationShouldTerminate(true); });
    };
    if (!self) {
      confirm();
      return;
    }
    self->installer_->cleanup(confirm);
  };
  // On a later turn: the answer below reaches the application before any confirmation can.
  mainThread->post([attempt, cleanUpThenConfirm] {
    if (attempt) {
      attempt->whenFinished(cleanUpThenConfirm);
    } else {
      cleanUpThenConfirm();
    }
  });
  return platform::TerminateReply::terminateLater;
}

void InstallerWindow::setStatusText(const std::string& text, std::string_view key) {
  status_->setStatusText(qt(text));
  if (key.empty() || key == announcedKey_ || !window_->isVisible()) {
    return;
  }
  announcedKey_ = std::string(key);
  window_->announcer().announce(qt(text));
}

}  // namespace corvane
