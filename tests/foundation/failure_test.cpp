/*
 * Checks the failure kinds shown to the user, the exception that carries them, progress values and
 * error descriptions. A kind maps to a key and back, and the exception adds a reason to the kind.
 * These strings are compared literally because other code and people read them.
 */
#include "foundation/failure.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/errors.h"
#include "foundation/progress.h"
#include "platform/url/url_loading_error.h"

namespace corvane {
namespace {

TEST(InstallerFailure, LocalizationKeyIsTheKindsName) {
  const std::pair<InstallerFailure, std::string_view> cases[] = {
      {InstallerFailure::failed, "failed"},
      {InstallerFailure::closeApp, "closeApp"},
      {InstallerFailure::outdated, "outdated"},
      {InstallerFailure::unsupported, "unsupported"},
      {InstallerFailure::insufficientSpace, "insufficientSpace"},
      {InstallerFailure::permissionDenied, "permissionDenied"},
  };
  for (const auto& [failure, key] : cases) {
    EXPECT_EQ(failure.localizationKey(), key);
  }
}

// allKinds and failureKinds run in parallel, so the same index must give the same kind in both.
// Sizes are asserted first because the loop indexes both by one counter.
TEST(InstallerFailure, TheTableListsEveryKindOnceAndItsKeyLeadsBackToIt) {
  std::set<std::string_view> keys;
  ASSERT_EQ(allKinds.size(), failureKinds.size());
  for (std::size_t index = 0; index < allKinds.size(); ++index) {
    const InstallerFailure kind = allKinds[index];
    EXPECT_EQ(kind, failureKinds[index].kind);
    EXPECT_EQ(kind.localizationKey(), failureKinds[index].key);
    // insert reports false for a key already in the set, which is how a key shared by two kinds is
    // caught.
    EXPECT_TRUE(keys.insert(kind.localizationKey()).second) << kind.localizationKey();
    EXPECT_EQ(InstallerFailure::fromKey(kind.localizationKey()), kind);
  }
  // Lookup is exact: a capital letter, a trailing space or an empty key gives no kind, not a
  // default one.
  for (const char* other : {"", "Failed", "failed ", "checking", "retry"}) {
    EXPECT_EQ(InstallerFailure::fromKey(other), std::nullopt) << other;
  }
}

TEST(InstallerFailure, EqualByKind) {
  EXPECT_EQ(InstallerFailure(InstallerFailure::closeApp), InstallerFailure::closeApp);
  EXPECT_NE(InstallerFailure(InstallerFailure::closeApp), InstallerFailure::failed);
}

TEST(InstallerFailure, ThrownInsideItsExceptionType) {
  try {
    throwFailure(InstallerFailure::insufficientSpace, "the volume is full");
    FAIL() << "nothing thrown";
  } catch (const InstallerFailureError& error) {
    EXPECT_EQ(error.failure(), InstallerFailure::insufficientSpace);
    EXPECT_EQ(error.reason(), "the volume is full");
    // The key is what the window needs; what() keeps the reason for whoever prints it.
    EXPECT_EQ(error.key(), "insufficientSpace");
    EXPECT_STREQ(error.what(), "insufficientSpace: the volume is full");
  }
  // The reason may also be a string built at run time. Catching std::exception shows that the type
  // derives from it and that what() still gives key and reason.
  const std::string reason = "built at run time";
  try {
    throwFailure(InstallerFailure::closeApp, reason);
    FAIL() << "nothing thrown";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "closeApp: built at run time");
  }
}

#ifndef NDEBUG
// An empty literal does not compile; an empty reason made at run time stops a debug build.
TEST(InstallerFailureDeathTest, AFailureWithoutAReasonStops) {
  // The threadsafe style runs the test binary again for the child instead of continuing from a
  // bare fork, which matters if other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(InstallerFailureError(InstallerFailure::failed, std::string()),
               "a failure names its reason");
}
#endif

// Percent and speed are separate optionals, and 0 percent is a value: a download at 0 is not equal
// to one with no percentage known.
TEST(InstallerProgress, DownloadingPayloadsAreIndependentlyOptional) {
  EXPECT_EQ(InstallerProgress::downloading().percent, std::nullopt);
  EXPECT_EQ(InstallerProgress::downloading(0).percent, 0);
  EXPECT_EQ(InstallerProgress::downloading(0).bytesPerSecond, std::nullopt);
  EXPECT_EQ(InstallerProgress::downloading(42, 3500000.0).bytesPerSecond, 3500000.0);
  EXPECT_NE(InstallerProgress::downloading(), InstallerProgress::downloading(0));
}

// An installer failure is described by its key alone, here "failed"; its reason is left out and
// has to be read from the exception.
TEST(Errors, DescriptionsNameTheDomain) {
  EXPECT_EQ(describeError(std::make_exception_ptr(
                platform::UrlLoadingError(platform::UrlErrorCode::timedOut, "timed out"))),
            "url-loading: timed out");
  EXPECT_EQ(describeError(std::make_exception_ptr(CancellationError())), "cancelled");
  EXPECT_EQ(describeError(std::make_exception_ptr(
                InstallerFailureError(InstallerFailure::failed, "refused by the test"))),
            "failed");
  EXPECT_EQ(describeErrno(ENOLCK), "No locks available (ENOLCK)");
  // On Linux EWOULDBLOCK and EAGAIN are the same number, so the description can carry only one of
  // the names.
  EXPECT_EQ(describeErrno(EWOULDBLOCK), "Resource temporarily unavailable (EAGAIN)");
  // The second argument says whether the error came from writing, and fromWriting() gives it back.
  const FileSystemError error(EACCES, true, "create", "/Applications/x");
  EXPECT_EQ(error.domain(), fileSystemDomain);
  EXPECT_EQ(error.errorNumber(), EACCES);
  EXPECT_TRUE(error.fromWriting());
}

}  // namespace
}  // namespace corvane
