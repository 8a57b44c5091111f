/*
 * Exercises a serial executor, a main loop, a continuation and a cancellable sleep with real
 * threads. Work is handed from one thread to another, and the tests check its order, the thread it
 * ran on and how results or exceptions come back. Plain locals written by another thread are read
 * only after the executor is destroyed or that thread is joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/cancellation.h"
#include "foundation/continuation.h"
#include "foundation/errors.h"
#include "foundation/plain_main_loop.h"
#include "foundation/serial_executor.h"
#include "platform/url/url_loading_error.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(SerialExecutor, RunsWorkOneAtATimeInOrder) {
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  {
    SerialExecutor executor;
    for (int i = 0; i < 100; ++i) {
      executor.submit([&, i] {
        // fetch_add returns the old count, so a nonzero value means another task was still between
        // its two atomic steps.
        overlapped |= running.fetch_add(1) != 0;
        order.push_back(i);
        running.fetch_sub(1);
      });
    }
  }  // the destructor runs what is queued
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  }
  EXPECT_FALSE(overlapped);
}

TEST(SerialExecutor, CallReturnsTheResultAndRethrows) {
  SerialExecutor executor;
  EXPECT_EQ(executor.call([&] { return executor.isCurrent() ? 7 : 0; }), 7);
  EXPECT_FALSE(executor.isCurrent());
  // The exception leaves call() with its own type, and the nested call below shows that the
  // executor still works afterwards.
  EXPECT_THROW(executor.call([]() -> int { throw CancellationError(); }), CancellationError);
  // A call made on the worker itself runs at once instead of waiting for itself.
  EXPECT_EQ(executor.call([&] { return executor.call([] { return 3; }); }), 3);
}

TEST(PlainMainLoop, RunsPostsAndTimersOnItsThread) {
  PlainMainLoop loop;
  std::vector<std::string> events;
  std::thread other([&] {
    // The timer is posted first but is due 50 ms later, so the plain post is expected ahead of it.
    // Quitting from the timer ends run() once both events are recorded.
    loop.postAfter(50ms, [&] {
      events.push_back("timer");
      loop.quit();
    });
    loop.post([&] { events.push_back(loop.isCurrent() ? "post on main" : "post elsewhere"); });
  });
  // Joining before run() means both items are posted while the loop is not yet running, so they
  // must be kept until it starts.
  other.join();
  loop.run();
  EXPECT_EQ(events, (std::vector<std::string>{"post on main", "timer"}));
}

TEST(PlainMainLoop, CallFromAnotherThreadWaitsForTheMainThread) {
  PlainMainLoop loop;
  std::atomic<bool> done{false};
  int result = 0;
  std::thread other([&] {
    // call() blocks this thread until the loop runs the lambda, so result is set before done. The
    // main thread has to run the loop before it joins, or the two would wait for each other.
    result = loop.call([&] { return loop.isCurrent() ? 11 : -1; });
    done = true;
  });
  EXPECT_TRUE(loop.runUntil([&] { return done.load(); }));
  other.join();
  EXPECT_EQ(result, 11);
}

TEST(Continuation, ResumedOnceCarriesTheErrorUnchanged) {
  Continuation<int> value;
  // The thread resumes its own copy while the test waits on the original, so the two must share
  // one state.
  std::thread resumer([value]() mutable { value.resume(5); });
  EXPECT_EQ(value.wait(), 5);
  resumer.join();

  Continuation<> failing;
  // Here the resume comes before the wait, so the error has to be kept until wait() throws it.
  EXPECT_TRUE(failing.resumeThrowing(std::make_exception_ptr(
      platform::UrlLoadingError(platform::UrlErrorCode::timedOut, "timed out"))));
  try {
    failing.wait();
    FAIL() << "nothing thrown";
  } catch (const platform::UrlLoadingError& error) {
    EXPECT_EQ(error.urlCode(), platform::UrlErrorCode::timedOut);
  }
}

TEST(Cancellation, SleepEndsWithCancellationAsSoonAsStopIsRequested) {
  std::stop_source source;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    source.request_stop();
  });
  // An hour-long sleep returns only because of the stop request.
  EXPECT_THROW(cancellableSleep(1h, source.get_token()), CancellationError);
  canceller.join();
  // The stop request stays in force after the sleep has ended, so a later check on the same source
  // throws as well.
  EXPECT_THROW(checkCancellation(source.get_token()), CancellationError);
}

TEST(Cancellation, UncancelledSleepLastsItsDuration) {
  std::stop_source source;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(cancellableSleep(30ms, source.get_token()));
  // Only a lower bound is checked, because a loaded machine may wake the thread late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_NO_THROW(checkCancellation(source.get_token()));
}

}  // namespace
}  // namespace corvane
