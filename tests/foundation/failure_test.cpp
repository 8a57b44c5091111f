/*
 * Checks the values that report the installer's failures and progress: failure kinds with their
 * localization keys, the exception that carries a kind and a reason, download progress with
 * optional numbers, and one-line error descriptions. A kind given to throwFailure comes out of the
 * caught exception unchanged. Both what() and describeError give its key, not its reason.
 */
#include "foundation/failure.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/progress.h"
#include "platform/url/url_loading_error.h"

namespace corvane {
namespace {

TEST(InstallerFailure, LocalizationKeyIsTheKindsName) {
  // The keys are written out as literals, so a change in a key's spelling fails here.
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

TEST(InstallerFailure, EqualByKind) {
  EXPECT_EQ(InstallerFailure(InstallerFailure::closeApp), InstallerFailure::closeApp);
  EXPECT_NE(InstallerFailure(InstallerFailure::closeApp), InstallerFailure::failed);
}

TEST(InstallerFailure, ThrownInsideItsExceptionType) {
  try {
    throwFailure(InstallerFailure::insufficientSpace, "the volume is full");
    // throwFailure must not return; if it does, FAIL() records that and leaves the test at once.
    FAIL() << "nothing thrown";
  } catch (const InstallerFailureError& error) {
    EXPECT_EQ(error.failure(), InstallerFailure::insufficientSpace);
    // The reason is for the log; what() stays the key that callers compare.
    EXPECT_EQ(error.reason(), "the volume is full");
    EXPECT_STREQ(error.what(), "insufficientSpace");
  }
}

TEST(InstallerProgress, DownloadingPayloadsAreIndependentlyOptional) {
  EXPECT_EQ(InstallerProgress::downloading().percent, std::nullopt);
  EXPECT_EQ(InstallerProgress::downloading(0).percent, 0);
  EXPECT_EQ(InstallerProgress::downloading(0).bytesPerSecond, std::nullopt);
  EXPECT_EQ(InstallerProgress::downloading(42, 3500000.0).bytesPerSecond, 3500000.0);
  // An absent percent differs from a known 0: without arguments the field is nullopt, while
  // downloading(0) stores a value, so the two compare unequal.
  EXPECT_NE(InstallerProgress::downloading(), InstallerProgress::downloading(0));
}

TEST(Errors, DescriptionsNameTheDomain) {
  EXPECT_EQ(describeError(std::make_exception_ptr(
                platform::UrlLoadingError(platform::UrlErrorCode::timedOut, "timed out"))),
            "url-loading: timed out");
  // This error and the next get no domain prefix, unlike "url-loading: timed out" above. The
  // installer failure is described by its key alone, and "refused by the test" is left out.
  EXPECT_EQ(describeError(std::make_exception_ptr(CancellationError())), "cancelled");
  EXPECT_EQ(describeError(std::make_exception_ptr(
                InstallerFailureError(InstallerFailure::failed, "refused by the test"))),
            "failed");
  // The errno and the flag passed here stay readable as values, so a caller need not parse the
  // description to tell errors apart.
  const FileSystemError error(EACCES, true, "create", "/Applications/x");
  EXPECT_EQ(error.domain(), fileSystemDomain);
  EXPECT_EQ(error.errorNumber(), EACCES);
  EXPECT_TRUE(error.fromWriting());
}

}  // namespace
}  // namespace corvane
