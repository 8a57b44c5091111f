// An installer the tests control: it records each attempt, reports and completes from another
// thread (as the installer's actor does) when told, and keeps an ordered log of what happened.
#pragma once

#include <QCoreApplication>
#include <QTest>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/window/installation_service.h"
#include "foundation/main_thread.h"

namespace corvane::testing {

class FakeInstaller {
 public:
  struct Attempt {
    ProgressCallback progress;
    std::stop_token cancellation;
    InstallationService::Completion completion;
    std::unique_ptr<std::stop_callback<std::function<void()>>> onStop;
  };

  // When set, every attempt reports these values and then ends with this outcome by itself.
  struct Script {
    std::vector<InstallerProgress> reports;
    std::exception_ptr error;
  };

  FakeInstaller() = default;
  // Waits for the threads that confirm cleanups. Declare it after the application and before
  // the window, so that it goes between them.
  ~FakeInstaller();
  FakeInstaller(const FakeInstaller&) = delete;
  FakeInstaller& operator=(const FakeInstaller&) = delete;

  // The window's installer; it must go before this object.
  std::unique_ptr<InstallationService> service();
  void setScript(Script script);

  std::size_t attempts() const;
  bool stopRequested(std::size_t attempt) const;
  std::size_t cleanups() const;
  std::vector<std::string> events() const;
  void log(const std::string& event);

  // From another thread, waited for: the values reach the window's handler in this order.
  void report(std::size_t attempt, const std::vector<InstallerProgress>& values);
  // From another thread: the attempt ends with `error` (null for success).
  void complete(std::size_t attempt, std::exception_ptr error = nullptr);

 private:
  friend class FakeInstallationService;
  void install(ProgressCallback progress, std::stop_token cancellation,
               InstallationService::Completion completion);
  void cleanup(std::function<void()> done);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Attempt>> attempts_;
  std::size_t cleanups_ = 0;
  std::vector<std::string> events_;
  std::optional<Script> script_;
  std::vector<std::thread> cleaners_;  // as the actor does, `done` runs on another thread
};

// Runs the main thread until what was posted to it so far has run (twice over, so that work
// those items posted in turn has run too).
void settle(MainThread& mainThread);

// Waits, running the loop, until `done` holds; false after 60 s.
template <class Predicate>
bool eventually(Predicate done) {
  return QTest::qWaitFor(done, 60000);
}

}  // namespace corvane::testing
