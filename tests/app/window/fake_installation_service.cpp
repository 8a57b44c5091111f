/*
 * Passes the window's install and cleanup calls to a FakeInstaller, which keeps each install as an
 * attempt until a script or the test reports on it and completes it by its number. Threads that
 * report or complete are joined at once, those that confirm a cleanup in the destructor. One mutex
 * guards the shared state, and no thread holds it while it runs a callback, so a callback can call
 * back in.
 */
#include "tests/app/window/fake_installation_service.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvane::testing {

class FakeInstallationService : public InstallationService {
 public:
  explicit FakeInstallationService(FakeInstaller& owner) : owner_(owner) {}
  void install(ProgressCallback progress, std::stop_token cancellation,
               Completion completion) override {
    owner_.install(std::move(progress), std::move(cancellation), std::move(completion));
  }
  void cleanup(std::function<void()> done) override { owner_.cleanup(std::move(done)); }

 private:
  FakeInstaller& owner_;
};

// A std::thread destroyed unjoined ends the process. The list is read without the mutex, so no
// cleanup call may still be running.
FakeInstaller::~FakeInstaller() {
  for (auto& cleaner : cleaners_) {
    cleaner.join();
  }
}

std::unique_ptr<InstallationService> FakeInstaller::service() {
  return std::make_unique<FakeInstallationService>(*this);
}

void FakeInstaller::setScript(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void FakeInstaller::install(ProgressCallback progress, std::stop_token cancellation,
                            InstallationService::Completion completion) {
  auto attempt = std::make_shared<Attempt>();
  attempt->progress = std::move(progress);
  attempt->cancellation = cancellation;
  attempt->completion = std::move(completion);
  std::optional<Script> script;
  std::size_t number = 0;
  {
    // Number and place are taken under one lock, so that the number in the log is the attempt's
    // index.
    std::lock_guard lock(mutex_);
    number = attempts_.size();
    events_.push_back("install " + std::to_string(number));
    attempts_.push_back(attempt);
    script = script_;
  }
  // Made after the lock is released: if a stop was already requested, the callback runs right
  // here, and log would wait for a mutex this thread holds.
  attempt->onStop = std::make_unique<std::stop_callback<std::function<void()>>>(
      cancellation,
      std::function<void()>([this, number] { log("cancel " + std::to_string(number)); }));
  // Both calls wait for their threads, so a scripted attempt has ended before install returns.
  if (script) {
    report(number, script->reports);
    complete(number, script->error);
  }
}

void FakeInstaller::cleanup(std::function<void()> done) {
  std::lock_guard lock(mutex_);
  ++cleanups_;
  events_.push_back("cleanup");
  cleaners_.emplace_back([done = std::move(done)] { done(); });
}

std::size_t FakeInstaller::attempts() const {
  std::lock_guard lock(mutex_);
  return attempts_.size();
}

bool FakeInstaller::stopRequested(std::size_t attempt) const {
  std::lock_guard lock(mutex_);
  return attempts_.at(attempt)->cancellation.stop_requested();
}

std::size_t FakeInstaller::cleanups() const {
  std::lock_guard lock(mutex_);
  return cleanups_;
}

std::vector<std::string> FakeInstaller::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void FakeInstaller::log(const std::string& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

void FakeInstaller::report(std::size_t attempt, const std::vector<InstallerProgress>& values) {
  std::shared_ptr<Attempt> target;
  {
    std::lock_guard lock(mutex_);
    target = attempts_.at(attempt);
  }
  // The caller is blocked until the last value is delivered, so a progress callback that waited
  // for the caller's thread would hang.
  std::thread([target, values] {
    for (const auto& value : values) {
      target->progress(value);
    }
  }).join();
}

void FakeInstaller::complete(std::size_t attempt, std::exception_ptr error) {
  std::shared_ptr<Attempt> target;
  {
    std::lock_guard lock(mutex_);
    target = attempts_.at(attempt);
  }
  std::thread([this, target, attempt, error] {
    // Logged first, so that a cleanup the completion leads to stands after the end in the log.
    log("end " + std::to_string(attempt));
    target->completion(error);
  }).join();
}

void settle(MainThread& mainThread) {
  for (int round = 0; round < 2; ++round) {
    // Shared with the posted item, which may still run after the wait has given up.
    auto done = std::make_shared<bool>(false);
    mainThread.post([done] { *done = true; });
    EXPECT_TRUE(QTest::qWaitFor([done] { return *done; }, 60000)) << "the main thread is stuck";
  }
}

}  // namespace corvane::testing
