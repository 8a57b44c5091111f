// InstallerWindow: the application's delegate and its whole interface. It owns the installer and
// the window, runs installation attempts and shows their progress and failures in the user's
// language, and lets the installer end only once a running attempt has stopped and the working
// area is gone. Main thread only.
#pragma once

#include <QObject>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/configuration/strings_table.h"
#include "app/window/installation_service.h"
#include "app/window/installation_task.h"
#include "app/window/installer_window_widget.h"
#include "foundation/progress.h"
#include "foundation/sequence_checker.h"
#include "foundation/url.h"
#include "platform/qt/application.h"
#include "platform/qt/url_opener.h"

namespace corvane {

class InstallerWindow : public QObject, public platform::ApplicationDelegate {
 public:
  // Builds the window and its controls; shows nothing yet. `application` outlives the window.
  InstallerWindow(const Url& origin, StringsTable strings,
                  std::unique_ptr<InstallationService> installer,
                  platform::Application& application,
                  platform::UrlOpener openURL = platform::openURL);
  ~InstallerWindow() override;

  // ---- Application delegate ----
  void applicationDidFinishLaunching() override;
  bool applicationShouldHandleReopen(platform::Application& application,
                                     bool hasVisibleWindows) override;
  platform::TerminateReply applicationShouldTerminate(platform::Application& application) override;

  // ---- Actions ----
  // Begins an attempt unless one runs or termination has begun.
  void start();
  // Asks the application to terminate, on a later turn of the loop; returns at once.
  void requestQuit();
  void openDownloadPage();

  // Shows one progress value unless it ranks below the furthest phase of this attempt.
  void update(const InstallerProgress& value);

  // "1 KB/s" ... "1024 KB/s" below 1 MiB per second, then "1.0 MB/s" with one decimal and a full
  // stop in any locale; nothing for no, zero, negative or non-finite speeds.
  static std::optional<std::string> formatDownloadSpeed(std::optional<double> bytesPerSecond);
  // "<base> 42%", or "<base> 42% · 3.3 MB/s" when there is a speed text.
  static std::string formatDownloadStatus(std::string_view base, std::int64_t percent,
                                          std::optional<double> bytesPerSecond);

  // ---- State, for the application start and for tests ----
  InstallerWindowWidget& window() { return *window_; }
  StatusLabel& status() { return *status_; }
  ProgressIndicator& progressIndicator() { return *progressIndicator_; }
  InstallerButton& retry() { return *retry_; }
  InstallerButton& quit() { return *quit_; }
  const Url& downloadPage() const { return downloadPage_; }
  bool hasInstallation() const { return installation_ != nullptr; }
  bool isTerminating() const { return terminating_; }
  int latestPhase() const { return latestPhase_; }

 private:
  void makeKeyAndOrderFront();
  // Return or the keypad's Enter: the focused button, else Retry, while no attempt runs.
  void pressReturn();
  void receive(const InstallerProgress& value, const std::shared_ptr<InstallationTask>& task);
  void attemptEnded(const std::shared_ptr<InstallationTask>& task, const std::exception_ptr& error);
  void showFailure(const std::exception_ptr& error);
  // Shows `text` as the status. Screen readers hear it when it comes from another key than the
  // status they heard last: a new phase, a failure, the first download figures; not each new
  // percentage of a download, which the progress bar's value carries.
  void setStatusText(const std::string& text, std::string_view key);
  std::string text(std::string_view key) const { return strings_.lookup(key); }

  std::unique_ptr<InstallationService> installer_;
  Url downloadPage_;
  StringsTable strings_;
  std::unique_ptr<InstallerWindowWidget> window_;
  StatusLabel* status_;
  ProgressIndicator* progressIndicator_;
  InstallerButton* retry_;
  InstallerButton* quit_;
  std::shared_ptr<InstallationTask> installation_;
  bool terminating_ = false;
  int latestPhase_ = 0;
  std::string announcedKey_;  // the key of the status screen readers were last told of

  platform::Application& application_;
  platform::UrlOpener openURL_;
  SequenceChecker mainSequence_;  // the main thread, on which the window is made
  // Retry starts an attempt until an outdated installer turns it, for good, into opening the
  // download page.
  bool retryOpensDownloadPage_ = false;
};

}  // namespace corvane
