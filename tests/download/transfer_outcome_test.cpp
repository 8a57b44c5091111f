// What the awaiting caller of a transfer receives: acceptance of the final response, the move to
// the destination, and which failure wins.
#include <gtest/gtest.h>

#include <ostream>

#include <memory>
#include <string>

#include "download/transfer.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/url/url_loading_error.h"
#include "platform/url/url_session.h"
#include "tests/support/https/local_https_site.h"
#include "tests/support/https/recording_delegate.h"
#include "tests/support/outcome/outcome.h"

namespace corvane {
namespace {

using testing::ServedResponse;

// What the caller got, in the words of testing::outcomeOf.
std::string outcomeOf(const Continuation<>& continuation) {
  return testing::outcomeOf([&] { continuation.wait(); });
}

// A bare transfer reports a cancellation as a URL loading error with this code, unlike
// downloadPayload, whose callers see "cancelled".
const std::string cancelledOutcome =
    "url-loading:" + std::to_string(static_cast<long>(platform::UrlErrorCode::cancelled));

// Decisions of the completion event, with the events called directly.
class TransferCompletionTest : public ::testing::Test {
 protected:
  // The continuation must be attached before a test calls an event, since it is through this
  // continuation that the outcome is read.
  void SetUp() override { transfer->attach(task, continuation); }

  platform::UrlSession session{platform::SessionConfiguration::ephemeral({}), nullptr};
  // Its own completion goes to the session's silent delegate, not to the transfer.
  std::shared_ptr<platform::DownloadTask> task =
      session.downloadTask(platform::UrlRequest(*Url::parse("https://127.0.0.1:1/file")));
  // The limit of 10 bytes is what the byte limit test exceeds with 11. Nothing is resumed and
  // there is no progress callback.
  std::shared_ptr<DownloadSessionTransfer> transfer = std::make_shared<DownloadSessionTransfer>(
      *Url::parse("https://127.0.0.1:1/file"), "/nonexistent/file", 10, false, nullptr);
  Continuation<> continuation;
};

TEST_F(TransferCompletionTest, ByteLimitWinsOverTheCancellationItCauses) {
  // One byte over the limit makes the transfer cancel its own task. The cancellation error that
  // follows is only a consequence, so the caller must get the limit failure and not
  // cancelledOutcome.
  transfer->didWriteData(*task, 11, 11, 0);
  transfer->didComplete(*task, std::make_exception_ptr(platform::UrlLoadingError(
                                   platform::UrlErrorCode::cancelled, "cancelled")));
  EXPECT_EQ(outcomeOf(continuation), "failed");
}

TEST_F(TransferCompletionTest, RefusedResponseWinsOverALaterTaskError) {
  // The refusal found here has to be remembered until completion, where the later timeout must not
  // replace it.
  transfer->didFinishDownloading(*task, "/nonexistent/tmp");  // no response at all
  transfer->didComplete(*task, std::make_exception_ptr(platform::UrlLoadingError(
                                   platform::UrlErrorCode::timedOut, "timed out")));
  EXPECT_EQ(outcomeOf(continuation), "failed");
}

TEST_F(TransferCompletionTest, TaskErrorPassesUnchanged) {
  const auto error = std::make_exception_ptr(
      platform::UrlLoadingError(platform::UrlErrorCode::timedOut, "timed out"));
  transfer->didComplete(*task, error);
  try {
    // The exception is caught by type instead of through outcomeOf, to show that code and message
    // both arrive without being wrapped.
    continuation.wait();
    ADD_FAILURE() << "expected the task's error";
  } catch (const platform::UrlLoadingError& received) {
    EXPECT_EQ(received.urlCode(), platform::UrlErrorCode::timedOut);
    EXPECT_STREQ(received.what(), "timed out");
  }
}

TEST_F(TransferCompletionTest, SuccessWithoutAMovedFileIsAFailure) {
  // Completion without an error, but didFinishDownloading never ran, so there is no file at the
  // destination. Answering "ok" would promise one.
  transfer->didComplete(*task, nullptr);
  EXPECT_EQ(outcomeOf(continuation), "failed");
}

// Whole transfers against the test server, with the transfer as the session's delegate.
class TransferAcceptanceTest : public ::testing::Test {
 protected:
  // The request always goes to `path`, while `expected` is the address the transfer demands of the
  // final response; they differ only when a test passes another one. The default limit is 1048576
  // bytes.
  std::string download(const std::string& path, bool isResuming,
                       std::optional<Url> expected = std::nullopt,
                       std::int64_t maximumBytes = 1 << 20) {
    auto transfer = std::make_shared<DownloadSessionTransfer>(
        expected.value_or(site.server().url(path)), destination, maximumBytes, isResuming, nullptr);
    // The transfer is the session's delegate, so the real events reach it. The session is a local
    // and has to live until the wait below is over.
    platform::UrlSession session(site.configuration(), transfer);
    Continuation<> continuation;
    transfer->attach(session.downloadTask(platform::UrlRequest(site.server().url(path))),
                     continuation);
    std::exception_ptr error;
    try {
      continuation.wait();
    } catch (...) {
      // Kept instead of handled here, because both the cause and the outcome are worked out from
      // it.
      error = std::current_exception();
    }
    // Emptied on success, so that a test with several downloads does not see an earlier failure.
    cause = error ? describeCause(error) : std::string();
    return error ? testing::outcomeOf(error) : std::string("ok");
  }

  std::string cause;  // of the last download's failure, as the log would give it
  testing::LocalHttpsSite site;
  std::filesystem::path destination = site.folder() / "Corvane.zip";
};

struct AcceptanceCase {
  const char* name;
  ServedResponse served;
  bool isResuming;
  const char* outcome;
  const char* cause;  // the failure's cause contains it
  // For a resumed transfer this is also the size the whole resource must have, so the 206 rows set
  // it to 3 or 4.
  std::int64_t maximumBytes = 1 << 20;
  friend void PrintTo(const AcceptanceCase& row, std::ostream* out) { *out << row.name; }
};

class TransferAcceptanceTableTest : public TransferAcceptanceTest,
                                    public ::testing::WithParamInterface<AcceptanceCase> {};

TEST_P(TransferAcceptanceTableTest, OnlyTheExpectedResponseIsAccepted) {
  const AcceptanceCase& row = GetParam();
  site.server().route("/file", row.served);
  site.server().route("/elsewhere", ServedResponse{.body = "other"});
  EXPECT_EQ(download("/file", row.isResuming, std::nullopt, row.maximumBytes), row.outcome);
  // Rows that expect "ok" have an empty cause, which find reports at position 0, so this check
  // passes for them.
  EXPECT_NE(cause.find(row.cause), std::string::npos) << cause;
  EXPECT_EQ(std::filesystem::exists(destination), std::string(row.outcome) == "ok");
  // A redirect must be refused without being followed: its target is never asked, although it
  // would have answered with 200.
  EXPECT_EQ(site.server().requestCount("/elsewhere"), 0u);
  // Holds for every row: an accepted file was moved away and a refused one was deleted.
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

// The body "zip" has 3 bytes. A 206 is accepted when resuming with a size of 3 and refused with 4,
// whereas a 200 passes with the far larger default, so a whole answer need not match the size
// exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferAcceptanceTableTest,
    ::testing::Values(
        AcceptanceCase{"ok200", {.body = "zip"}, false, "ok", ""},
        AcceptanceCase{"ok200WhenResuming", {.body = "zip"}, true, "ok", ""},
        AcceptanceCase{
            "partialWhenResuming", {.body = "zip", .partialWithoutRange = true}, true, "ok", "", 3},
        // A part of a resource of another size than the archive's is not the archive's rest.
        AcceptanceCase{"partialOfAnotherSizeWhenResuming",
                       {.body = "zip", .partialWithoutRange = true},
                       true,
                       "failed",
                       "belongs to a resource of 3 bytes where 4 were asked for",
                       4},
        AcceptanceCase{"partialWhenFresh",
                       {.body = "zip", .partialWithoutRange = true},
                       false,
                       "failed",
                       "/file was answered with status 206"},
        AcceptanceCase{"redirect",
                       {.status = 302, .body = "moved", .headers = {{"Location", "/elsewhere"}}},
                       false,
                       "failed",
                       "/elsewhere refused (status 302 from "},
        AcceptanceCase{"notFound",
                       {.status = 404, .body = "missing"},
                       false,
                       "failed",
                       "/file was answered with status 404"},
        AcceptanceCase{
            "noContent", {.status = 204}, false, "failed", "/file was answered with status 204"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(TransferAcceptanceTest, ResponseFromAnotherAddressIsRefused) {
  site.server().route("/file", ServedResponse{.body = "zip"});
  // The answer is a proper 200 from /file; the differing address alone gets it refused.
  EXPECT_EQ(download("/file", false, site.server().url("/other")), "failed");
  EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(TransferAcceptanceTest, ExistingFileOrFolderAtTheDestinationIsReplaced) {
  site.server().route("/file", ServedResponse{.body = "new"});
  testing::writeFile(destination, "old");
  EXPECT_EQ(download("/file", false), "ok");
  EXPECT_EQ(testing::readFile(destination), "new");

  std::filesystem::remove(destination);
  // The destination is now a folder with content, which a plain rename of a file onto it could not
  // replace.
  testing::writeFile(destination / "inside", "old");
  EXPECT_EQ(download("/file", false), "ok");
  EXPECT_EQ(testing::readFile(destination), "new");
}

TEST_F(TransferAcceptanceTest, MoveFailureIsAFileSystemErrorFromWriting) {
  site.server().route("/file", ServedResponse{.body = "zip"});
  // The parent folder does not exist, so the download itself succeeds and the move fails with
  // ENOENT.
  destination = site.folder() / "missing" / "Corvane.zip";
  EXPECT_EQ(download("/file", false), "file-system:" + std::to_string(ENOENT) + ":writing");
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

TEST_F(TransferAcceptanceTest, CallerCancelledBeforeAttachIsResumedOnceWithTheCancellation) {
  site.server().route("/file", ServedResponse{.body = "zip"});
  auto delegate = std::make_shared<DownloadSessionTransfer>(site.server().url("/file"), destination,
                                                            100, false, nullptr);
  platform::UrlSession session(site.configuration(), delegate);
  // At this point the transfer has neither a task nor a continuation. It must remember the
  // cancellation and resume the caller once attach supplies one, or the wait below would never
  // return.
  delegate->cancelByCaller();
  Continuation<> continuation;
  delegate->attach(session.downloadTask(platform::UrlRequest(site.server().url("/file"))),
                   continuation);
  EXPECT_EQ(outcomeOf(continuation), cancelledOutcome);
  EXPECT_FALSE(std::filesystem::exists(destination));
}

}  // namespace
}  // namespace corvane
