/*
 * Checks that a SequenceChecker accepts the thread it is bound to and refuses another, and that a
 * detached one binds at its next check.
 */
#include "foundation/sequence_checker.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvane {
namespace {

bool checkedOnAnotherThread(const SequenceChecker& checker) {
  bool valid = false;
  // The join ends before valid is read, so a plain bool is enough.
  std::thread([&] { valid = checker.calledOnValidSequence(); }).join();
  return valid;
}

TEST(SequenceChecker, BindsToOneThreadAndRefusesEveryOther) {
#ifdef NDEBUG
  GTEST_SKIP() << "release builds do not check";
#else
  const SequenceChecker bound;
  EXPECT_TRUE(bound.calledOnValidSequence());
  EXPECT_FALSE(checkedOnAnotherThread(bound));

  // Detached: the first check binds it, there.
  SequenceChecker detached(SequenceChecker::Binding::detached);
  EXPECT_TRUE(checkedOnAnotherThread(detached));
  EXPECT_FALSE(detached.calledOnValidSequence());
  // Until this call the checker belongs to the helper thread, which has already ended; the next
  // check binds the test's own thread.
  detached.detach();
  EXPECT_TRUE(detached.calledOnValidSequence());
  EXPECT_FALSE(checkedOnAnotherThread(detached));
#endif
}

}  // namespace
}  // namespace corvane
