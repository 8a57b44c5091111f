/*
 * Checks how QtMainThread brings work from other threads to the thread that runs the Qt loop: the
 * order of posts, delays, calls that wait for a result, and work still queued at destruction. Each
 * test creates its own QtMainThread on the test's thread and then turns the loop through QTest,
 * because the queued work needs a turning loop to run.
 */
#include "platform/qt/qt_main_thread.h"

#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(QtMainThread, RunsPostsFromAnyThreadInOrderOnTheLoop) {
  QtMainThread mainThread;
  EXPECT_TRUE(mainThread.isCurrent());
  constexpr int perThread = 200;
  std::vector<std::vector<int>> seen(4);
  std::atomic<bool> elsewhere{false};
  std::vector<std::thread> posters;
  for (int thread = 0; thread < 4; ++thread) {
    posters.emplace_back([&, thread] {
      elsewhere = elsewhere || mainThread.isCurrent();
      for (int index = 0; index < perThread; ++index) {
        mainThread.post([&, thread, index] {
          EXPECT_TRUE(mainThread.isCurrent());
          // Order is checked for each posting thread alone, not between threads. The pushes run on
          // the main thread, so the vectors need no lock.
          seen[static_cast<std::size_t>(thread)].push_back(index);
        });
      }
    });
  }
  // The loop runs while the threads still post.
  const bool allRan = QTest::qWaitFor(
      [&] {
        for (const auto& values : seen) {
          if (values.size() != perThread) {
            return false;
          }
        }
        return true;
      },
      60000);
  // Joined before the assertion below, whose early return would otherwise destroy joinable threads
  // and end the program.
  for (auto& poster : posters) {
    poster.join();
  }
  ASSERT_TRUE(allRan);
  EXPECT_FALSE(elsewhere);
  for (const auto& values : seen) {
    for (int index = 0; index < perThread; ++index) {
      EXPECT_EQ(values[static_cast<std::size_t>(index)], index);
    }
  }
}

TEST(QtMainThread, TimersRunOnTheLoopOnceTheirDelayHasPassed) {
  QtMainThread mainThread;
  std::vector<std::string> events;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration elapsed{};
  std::thread([&] {
    mainThread.postAfter(60ms, [&] {
      elapsed = std::chrono::steady_clock::now() - start;
      events.push_back(mainThread.isCurrent() ? "late on main" : "late elsewhere");
    });
    mainThread.post([&] { events.push_back("soon"); });
  }).join();
  // The thread is joined by now, so "soon" is queued ahead of "no delay"; the 60 ms timer was set
  // first but comes last.
  mainThread.postAfter(0ms, [&] { events.push_back("no delay"); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 3; }, 60000));
  EXPECT_EQ(events, (std::vector<std::string>{"soon", "no delay", "late on main"}));
  EXPECT_GE(elapsed, 60ms);
}

TEST(QtMainThread, CallWaitsForTheMainThread) {
  QtMainThread mainThread;
  std::atomic<int> result{0};
  std::thread caller(
      [&] { result = mainThread.call([&] { return mainThread.isCurrent() ? 7 : -1; }); });
  // The loop has to turn here: joining first would block the very thread the call is waiting for.
  // The lambda gives 7 or -1, so 0 means no answer yet.
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.load() != 0; }, 60000));
  caller.join();
  EXPECT_EQ(result.load(), 7);
}

TEST(QtMainThread, WorkLeftWhenItGoesIsDropped) {
  auto ran = std::make_shared<bool>(false);
  {
    QtMainThread mainThread;
    mainThread.post([ran] { *ran = true; });
    mainThread.postAfter(1ms, [ran] { *ran = true; });
  }
  QTest::qWait(20);  // a few turns of the loop, in which nothing may run
  EXPECT_FALSE(*ran);
}

}  // namespace
}  // namespace corvane::platform
