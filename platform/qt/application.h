// The application object of the installer on Qt: it runs the event loop, tells its delegate when
// launching has finished and when the user opens the installer again, and asks the delegate before
// it terminates. Every way of ending (a request from code, SIGTERM, SIGINT, SIGHUP, a window
// manager's close request routed here) goes through terminate(); the process ends only once the
// delegate has agreed, possibly later through replyToApplicationShouldTerminate(true).
#pragma once

#include <QObject>
#include <memory>

#include "platform/qt/qt_main_thread.h"

namespace corvane::platform {

class TerminationSignals;
class Application;

enum class TerminateReply { terminateCancel, terminateNow, terminateLater };

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void applicationDidFinishLaunching() = 0;
  // The user opened the installer again while it runs.
  virtual bool applicationShouldHandleReopen(Application& application, bool hasVisibleWindows) = 0;
  virtual TerminateReply applicationShouldTerminate(Application& application) = 0;
};

class Application : public QObject {
  Q_OBJECT

 public:
  // Needs the process's QApplication, on its thread. Installs the termination signal handlers for
  // as long as it lives, and keeps the loop running when the last window closes.
  Application();
  ~Application() override;

  void setDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }
  QtMainThread& mainThread() { return *mainThread_; }

  // Tells the delegate that launching has finished on the loop's first turn, then runs the loop
  // until termination is confirmed. Returns the exit status.
  int run();

  // Asks the delegate whether to terminate; ends the loop now, never, or once replied.
  void terminate();
  // The delegate's late answer to a terminate-later reply.
  void replyToApplicationShouldTerminate(bool shouldTerminate);
  // Another launch of this installer: hands the reopen to the delegate.
  void reopen();

  bool isTerminationPending() const { return terminationPending_; }
  bool isTerminationConfirmed() const { return terminationConfirmed_; }

 Q_SIGNALS:
  // Emitted once, when termination has been confirmed (before the loop ends).
  void terminationConfirmed();

 private:
  void confirmTermination();

  std::unique_ptr<QtMainThread> mainThread_;
  std::unique_ptr<TerminationSignals> signals_;
  ApplicationDelegate* delegate_ = nullptr;
  bool running_ = false;
  bool terminationPending_ = false;
  bool terminationConfirmed_ = false;
};

}  // namespace corvane::platform
