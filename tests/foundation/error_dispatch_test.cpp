/*
 * Checks dispatchError, which hands a stored exception to the first handler whose parameter type
 * accepts it and returns that handler's answer. The order of the handlers decides when several
 * would match. A handler without parameters takes whatever is left; without one, the error is
 * thrown again.
 */
#include "foundation/error_dispatch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/errors.h"
#include "foundation/failure.h"

namespace corvane {
namespace {

// Each handler adds its own prefix, so the text shows which one ran and that it received the real
// object. The std::exception handler must follow the narrower ones, since it would take any error
// derived from that type.
std::string dispatched(const std::exception_ptr& error) {
  return dispatchError(
      error, [](const InstallerFailureError& failure) { return "failure " + failure.reason(); },
      [](const FileSystemError& fileSystem) { return "file " + fileSystem.path().string(); },
      [](const PlatformError& platform) { return "platform " + platform.domain(); },
      [](const std::exception& other) { return std::string("other ") + other.what(); },
      [] { return std::string("anything"); });
}

TEST(ErrorDispatch, TheFirstHandlerThatTakesTheErrorAnswersAsACatchLadderWould) {
  struct Case {
    std::exception_ptr error;
    std::string expected;
  };
  // JsonDecodingError has no handler of its own here and is answered by the PlatformError one. The
  // int 42 has no base class, so only the handler without parameters can take it.
  const Case cases[] = {
      {std::make_exception_ptr(InstallerFailureError(InstallerFailure::failed, "why")),
       "failure why"},
      // A subclass is taken by the first handler of any of its bases, in the handlers' order.
      {std::make_exception_ptr(FileSystemError(2, true, "remove", "/x")), "file /x"},
      {std::make_exception_ptr(JsonDecodingError("bad")), "platform json-decoding"},
      {std::make_exception_ptr(std::runtime_error("plain")), "other plain"},
      {std::make_exception_ptr(42), "anything"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(dispatched(row.error), row.expected);
  }
}

TEST(ErrorDispatch, WithoutAHandlerForAnythingAnUntakenErrorLeavesUnchanged) {
  const auto error = std::make_exception_ptr(std::runtime_error("untaken"));
  try {
    // The only handler does not match a runtime_error, so the dispatch must end by throwing;
    // reaching the next line means the error was swallowed.
    dispatchError(error, [](const InstallerFailureError&) {});
    ADD_FAILURE() << "no rethrow";
  } catch (const std::runtime_error& again) {
    EXPECT_STREQ(again.what(), "untaken");
  }
  // A handler may throw; that is what leaves the dispatch.
  EXPECT_THROW(
      dispatchError(
          std::make_exception_ptr(InstallerFailureError(InstallerFailure::failed, "x")),
          [](const InstallerFailureError&) -> int { throw CancellationError(); }, [] { return 0; }),
      CancellationError);
}

}  // namespace
}  // namespace corvane
