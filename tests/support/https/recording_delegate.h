// A URL-session delegate for tests: records every event with the thread it came on, keeps what a
// finished download delivered, and lets the test wait for a task's completion.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errors.h"
#include "platform/url/url_loading_error.h"
#include "platform/url/url_session.h"
#include "tests/support/temporary_directory.h"

namespace corvane::testing {

// One mutex guards the events, errors and finished location, so callbacks may arrive on another
// thread than the one the test waits on. Only a completion wakes the waiter; the other events are
// read afterwards as copies.
class RecordingDelegate : public platform::UrlSessionDelegate {
 public:
  enum class Kind { redirect, written, finished, completed };
  struct Event {
    Kind kind;
    // The three counts are filled in for written events and stay 0 for the other kinds.
    std::int64_t bytes = 0;
    std::int64_t total = 0;
    std::int64_t expected = 0;
    std::string text;  // redirect target, or the finished file's content
    std::thread::id thread;
  };

  void willPerformHttpRedirection(platform::UrlTask&, const platform::UrlResponse&,
                                  const Url& newLocation) override {
    record({Kind::redirect, 0, 0, 0, newLocation.absoluteString(), std::this_thread::get_id()});
  }
  void didWriteData(platform::DownloadTask&, std::int64_t bytes, std::int64_t total,
                    std::int64_t expected) override {
    record({Kind::written, bytes, total, expected, {}, std::this_thread::get_id()});
  }
  void didFinishDownloading(platform::DownloadTask&,
                            const std::filesystem::path& location) override {
    // Read during the callback and kept as text, so that a test does not depend on the file
    // staying there. It happens before locking, so slow reading holds up nobody.
    const std::string content = readFile(location);
    std::lock_guard lock(mutex_);
    finishedLocation_ = location;
    events_.push_back({Kind::finished, 0, 0, 0, content, std::this_thread::get_id()});
  }
  void didComplete(platform::UrlTask&, std::exception_ptr error) override {
    // Event and error go in under one lock, so a waiter that sees the error also finds the
    // completed event.
    std::lock_guard lock(mutex_);
    events_.push_back({Kind::completed, 0, 0, 0, {}, std::this_thread::get_id()});
    errors_.push_back(std::move(error));
    changed_.notify_all();
  }

  // Waits for the next completion not yet waited for, and returns its error (null: success).
  std::exception_ptr waitForCompletion(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    // Comparing counts rather than using a flag means a completion that came before the wait is
    // not lost: with two errors stored and waited_ at 1, this returns at once.
    const bool completed =
        changed_.wait_for(lock, timeout, [this] { return errors_.size() > waited_; });
    if (!completed) {
      // The error returned is not null, so a timeout cannot read as success. waited_ stays put,
      // and a late completion goes to the next wait.
      ADD_FAILURE() << "no completion within " << timeout.count() << " s";
      return std::make_exception_ptr(std::runtime_error("no completion"));
    }
    return std::exchange(errors_[waited_++], nullptr);
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t count(Kind kind) const {
    std::size_t n = 0;
    // events() takes the lock and returns a copy, so this method must not hold the mutex itself.
    for (const Event& event : events()) {
      n += event.kind == kind ? 1 : 0;
    }
    return n;
  }
  std::filesystem::path finishedLocation() const {
    std::lock_guard lock(mutex_);
    return finishedLocation_;
  }

 private:
  // Locks the mutex, which is not recursive, so callers must not already hold it.
  void record(Event event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<std::exception_ptr> errors_;
  // Index in errors_ of the next completion to hand out, in order of arrival and not by task.
  std::size_t waited_ = 0;
  std::filesystem::path finishedLocation_;
};

// The URL-loading error inside `error`; fails the test when it is something else.
inline std::optional<platform::UrlLoadingError> urlErrorOf(const std::exception_ptr& error) {
  if (!error) {
    ADD_FAILURE() << "expected a URL-loading error, got success";
    return std::nullopt;
  }
  try {
    std::rethrow_exception(error);
  } catch (const platform::UrlLoadingError& urlError) {
    return urlError;
  } catch (...) {
    ADD_FAILURE() << "expected a URL-loading error, got " << describeError(error);
    return std::nullopt;
  }
}

}  // namespace corvane::testing
