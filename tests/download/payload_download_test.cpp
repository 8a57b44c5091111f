// The payload download: three attempts with pauses of 1 and 2 seconds, resume data carried from
// one attempt to the next (and to a later run), and cancellation at every point.
#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "download/payload_download.h"
#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "foundation/plain_main_loop.h"
#include "platform/url/url_loading_error.h"
#include "platform/url/url_session.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/https/local_https_site.h"
#include "tests/support/outcome/outcome.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ServedResponse;

// Built once, before the tests run. The i / 977 term breaks the 256-byte cycle that i * 31 alone
// would give, so a download resumed 256 bytes off does not compare equal to the archive.
const std::string archive = [] {
  std::string text(600000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>((i * 31 + i / 977) & 0xff);
  }
  return text;
}();
const std::string path = "/desktop/releases/3.1.4/mac/arm64/Corvane-arm64.zip";

// Closes the connection after sending `bytes` of the archive (of the asked range, when resumed).
ServedResponse cutAfter(std::size_t bytes, bool withValidator = true) {
  ServedResponse served{.body = archive, .cutAfter = bytes};
  // Without an ETag the client has nothing to send as If-Range when it resumes.
  if (withValidator) {
    served.etag = "\"a1\"";
  }
  // With this set, a resumed request receives only the bytes from its offset on, and the cut is
  // counted from there: two cuts of 100000 leave the client with 200000.
  served.honourRange = true;
  return served;
}
ServedResponse whole() {
  return {.body = archive, .etag = "\"a1\"", .honourRange = true};
}

class PayloadDownloadTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, whatever the order here. The root,
  // main loop and environment must therefore stay above the installer, and the site above the
  // manifest, whose address comes from the running server.
  PayloadDownloadTest()
      : installer(testing::productionOrigin(environment), environment),
        manifest{2,
                 "3.1.4",
                 "mac",
                 "arm64",
                 site.server().url(path),
                 static_cast<std::int64_t>(archive.size()),
                 std::string(64, 'a')} {}

  // What downloadPayload ended with, worked out on the actor so that no exception has to cross
  // to the test thread.
  std::string downloadPayload(std::stop_token cancellation = {}) {
    // Runs the whole download on the actor and hands back only a string such as "ok", "failed" or
    // "cancelled". The inner call needs its namespace, because this method hides the function of
    // the same name. The resume data and the first cause are fixture members, so they outlast the
    // call and a second call starts from what the first one left.
    return installer.onActor([&] {
      return testing::outcomeOf([&] {
        corvane::downloadPayload(manifest, destination, site.configuration(), recorder(),
                                 cancellation, keptResumeData, &firstTryCause);
      });
    });
  }
  ProgressCallback recorder() {
    // The lock is needed because reports may be added on another thread than the one that reads
    // them in the test.
    return [this](const InstallerProgress& progress) {
      std::lock_guard lock(mutex);
      reports.push_back(progress);
    };
  }
  // Counts the reports that carry neither percent nor speed. One is made at the start of each
  // attempt, so the count equals the number of attempts begun.
  std::size_t indeterminateReports() {
    std::lock_guard lock(mutex);
    std::size_t count = 0;
    for (const auto& report : reports) {
      count += report == InstallerProgress::downloading() ? 1 : 0;
    }
    return count;
  }
  std::shared_ptr<platform::ResumeData> resumeData() {
    // Read on the actor, where the download changes it, so the test thread never touches the
    // member directly.
    return installer.onActor([&] { return keptResumeData; });
  }
  // Requests a stop `delay` after the server has sent `bytes` of the archive in all.
  std::jthread stopAfterServed(std::stop_source& stop, std::size_t bytes,
                               std::chrono::milliseconds delay) {
    // The thread holds the stop source by reference, so the source must be declared before it and
    // outlive it. `bytes` must be an amount the scripted answers really reach, as the polling ends
    // only then.
    return std::jthread([this, &stop, bytes, delay] {
      while (site.server().bytesServed(path) < bytes) {
        std::this_thread::sleep_for(2ms);
      }
      std::this_thread::sleep_for(delay);
      // Noted before the stop is requested, so the measured time covers the whole reaction. Tests
      // read it only after the jthread has been joined at the end of its block.
      stopRequested = Clock::now();
      stop.request_stop();
    });
  }

  testing::LocalHttpsSite site;
  testing::TemporaryDirectory root;
  PlainMainLoop mainLoop;
  InstallerEnvironment environment = testing::makeTestEnvironment(root, mainLoop);
  MacInstaller installer;
  std::shared_ptr<platform::ResumeData> keptResumeData;  // the working area's, touched on the actor
  std::string firstTryCause;                             // touched on the actor
  InstallerManifest manifest;
  std::filesystem::path destination = root / "Corvane.zip";
  std::mutex mutex;
  std::vector<InstallerProgress> reports;
  Clock::time_point stopRequested;
};

TEST_F(PayloadDownloadTest, FirstAttemptSucceeds) {
  site.server().route(path, whole());
  EXPECT_EQ(downloadPayload(), "ok");
  EXPECT_EQ(testing::readFile(destination), archive);
  EXPECT_EQ(resumeData(), nullptr);
  // Held to the end of the test, so indeterminateReports(), which takes the same mutex, must not
  // be called below.
  std::lock_guard lock(mutex);
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front(), InstallerProgress::downloading());
  EXPECT_EQ(reports.back().percent, 100);
}

TEST_F(PayloadDownloadTest, CutTransferIsResumedAfterOneSecondWithOnlyTheRemainingBytes) {
  site.server().route(path, std::vector<ServedResponse>{cutAfter(250000), whole()});
  const auto started = Clock::now();
  EXPECT_EQ(downloadPayload(), "ok");
  // The pause is a sleep, so this holds however loaded the machine is.
  EXPECT_GE(Clock::now() - started, 1s);
  EXPECT_EQ(testing::readFile(destination), archive);
  // 250000 bytes before the cut and 350000 after it: the sum equals the archive only if no byte
  // was sent twice.
  EXPECT_EQ(site.server().bytesServed(path), archive.size());
  const auto requests = site.server().requests(path);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=250000-");
  EXPECT_EQ(requests[1].header("If-Range"), "\"a1\"");
  EXPECT_EQ(requests[1].header("Accept-Encoding"), "identity");
  // One for each attempt: the resumed one also begins without a percent.
  EXPECT_EQ(indeterminateReports(), 2u);
  EXPECT_EQ(resumeData(), nullptr);
}

struct RetryCase {
  const char* name;
  std::vector<ServedResponse> served;
  const char* outcome;
  bool secondRequestHasRange;
  // Lets GoogleTest print a row by its name instead of dumping the bytes of the structure.
  friend void PrintTo(const RetryCase& row, std::ostream* out) { *out << row.name; }
};

class PayloadRetryTest : public PayloadDownloadTest,
                         public ::testing::WithParamInterface<RetryCase> {};

TEST_P(PayloadRetryTest, FailedAttemptIsRetried) {
  site.server().route(path, GetParam().served);
  EXPECT_EQ(downloadPayload(), GetParam().outcome);
  const auto requests = site.server().requests(path);
  ASSERT_EQ(requests.size(), 2u);
  // Only the presence of the header is compared; the offsets are checked in the tests that script
  // a single course.
  EXPECT_EQ(requests[1].header("Range").has_value(), GetParam().secondRequestHasRange);
  EXPECT_EQ(testing::readFile(destination), archive);
}

// The last argument makes each row's name part of the test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadRetryTest,
    ::testing::Values(
        // Without a validator the range goes alone (see the test below).
        RetryCase{"cutWithoutValidator", {cutAfter(250000, false), whole()}, "ok", true},
        // A 206 to a fresh request is refused, and the next attempt starts afresh.
        RetryCase{"partialToAFreshRequest",
                  {{.body = archive, .partialWithoutRange = true}, whole()},
                  "ok",
                  false},
        // A resumed request answered with the whole archive is accepted like a fresh one.
        RetryCase{"wholeAnswerToAResumedRequest",
                  {cutAfter(250000), {.body = archive, .etag = "\"a1\""}},
                  "ok",
                  true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(PayloadDownloadTest, CutTransferWithoutValidatorIsResumedWithARangeAlone) {
  site.server().route(path, std::vector<ServedResponse>{cutAfter(250000, false),
                                                        {.body = archive, .honourRange = true}});
  EXPECT_EQ(downloadPayload(), "ok");
  EXPECT_EQ(testing::readFile(destination), archive);
  EXPECT_EQ(site.server().bytesServed(path), archive.size());
  const auto requests = site.server().requests(path);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=250000-");
  // The first answer had no ETag, so the resumed request cannot make its range conditional.
  EXPECT_EQ(requests[1].header("If-Range"), std::nullopt);
  EXPECT_EQ(requests[1].header("Accept-Encoding"), "identity");
}

TEST_F(PayloadDownloadTest, ThreeFailuresPauseOneAndTwoSecondsAndThrowTheLastError) {
  site.server().route(path, ServedResponse{.status = 500, .body = "busy"});
  const auto started = Clock::now();
  EXPECT_EQ(downloadPayload(), "failed");
  const auto elapsed = Clock::now() - started;
  EXPECT_EQ(site.server().requestCount(path), 3u);
  EXPECT_EQ(indeterminateReports(), 3u);
  // 1 + 2 seconds of pauses; a pause after the third failure would add 3 more.
  EXPECT_GE(elapsed, 3s);
  EXPECT_LT(elapsed, 6s);
  // An error status delivers no part of the archive, so there is nothing to resume from.
  EXPECT_EQ(resumeData(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(PayloadDownloadTest, TheFirstTrysCauseIsKeptBesideTheLastTrysError) {
  // Three different statuses, so that the text below shows which attempt it came from.
  site.server().route(path, std::vector<ServedResponse>{{.status = 503, .body = "busy"},
                                                        {.status = 500, .body = "broken"},
                                                        {.status = 404, .body = "gone"}});
  EXPECT_EQ(downloadPayload(), "failed");
  EXPECT_EQ(site.server().requestCount(path), 3u);
  const std::string address = site.server().url(path).absoluteString();
  EXPECT_EQ(installer.onActor([&] { return firstTryCause; }),
            "the archive request to " + address + " was answered with status 503");
}

TEST_F(PayloadDownloadTest, NoFirstTrysCauseWhenALaterTrySucceeds) {
  site.server().route(path, std::vector<ServedResponse>{{.status = 503, .body = "busy"}, whole()});
  EXPECT_EQ(downloadPayload(), "ok");
  // The first attempt did fail, with 503, but its cause must not remain once the download as a
  // whole has succeeded.
  EXPECT_EQ(installer.onActor([&] { return firstTryCause; }), "");
}

TEST_F(PayloadDownloadTest, ArchiveLargerThanTheManifestSaysFailsEveryAttempt) {
  // The limit becomes 599999 for an archive of 600000 bytes, so a single byte too many is enough
  // to fail.
  manifest.sizeBytes = static_cast<std::int64_t>(archive.size()) - 1;
  site.server().route(path, whole());
  EXPECT_EQ(downloadPayload(), "failed");
  EXPECT_EQ(site.server().requestCount(path), 3u);
  // Bytes of an oversized archive are not kept, so a later run starts afresh.
  EXPECT_EQ(resumeData(), nullptr);
}

TEST_F(PayloadDownloadTest, ResumeDataOfTheLastFailureOutlivesTheCallAndServesTheNextRun) {
  site.server().route(path, std::vector<ServedResponse>{cutAfter(100000), cutAfter(100000),
                                                        cutAfter(100000), whole()});
  EXPECT_EQ(downloadPayload(), "url-loading:-1005");
  const auto kept = resumeData();
  ASSERT_NE(kept, nullptr);
  // Each attempt continued where the previous one was cut, so three cuts of 100000 add up.
  EXPECT_EQ(kept->byteCount(), 300000);

  // The second run finds the kept data in the fixture and asks for the last 300000 bytes with its
  // very first request, the fourth in all.
  EXPECT_EQ(downloadPayload(), "ok");
  EXPECT_EQ(testing::readFile(destination), archive);
  const auto requests = site.server().requests(path);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=100000-");
  EXPECT_EQ(requests[2].header("Range"), "bytes=200000-");
  EXPECT_EQ(requests[3].header("Range"), "bytes=300000-");
  EXPECT_EQ(site.server().bytesServed(path), archive.size());
  // Success uses the resume data up; if it stayed, a later run would try to continue a finished
  // download.
  EXPECT_EQ(resumeData(), nullptr);
}

TEST_F(PayloadDownloadTest, CancellationDuringThePauseEndsAtOnceAndKeepsTheResumeData) {
  site.server().route(path,
                      std::vector<ServedResponse>{cutAfter(100000), cutAfter(100000), whole()});
  // Declared outside the block so that it outlives the stopper, which is joined where the block
  // ends.
  std::stop_source stop;
  {
    // Half a second into the 2-second pause after the second failure.
    auto stopper = stopAfterServed(stop, 200000, 500ms);
    EXPECT_EQ(downloadPayload(stop.get_token()), "cancelled");
  }
  // About 1.5 seconds of the pause were still to come, so a pause slept to its end would miss this
  // limit.
  EXPECT_LT(Clock::now() - stopRequested, 1s);
  EXPECT_EQ(site.server().requestCount(path), 2u);
  const auto kept = resumeData();
  ASSERT_NE(kept, nullptr);
  // The data stored by the second failure, 2 x 100000 bytes, survives because no attempt was
  // running when the stop came.
  EXPECT_EQ(kept->byteCount(), 200000);
}

TEST_F(PayloadDownloadTest, CancellationDuringAnAttemptLeavesNoResumeData) {
  ServedResponse stalled = whole();
  // The server falls silent after 100000 bytes with the connection still open, so the attempt
  // neither fails nor finishes by itself.
  stalled.stallAfter = 100000;
  site.server().route(path, stalled);
  std::stop_source stop;
  {
    auto stopper = stopAfterServed(stop, 100000, 100ms);
    EXPECT_EQ(downloadPayload(stop.get_token()), "cancelled");
  }
  // Well before the session's 30-second wait for data.
  EXPECT_LT(Clock::now() - stopRequested, 10s);
  // A cancelled attempt is not retried, unlike a failed one.
  EXPECT_EQ(site.server().requestCount(path), 1u);
  EXPECT_EQ(resumeData(), nullptr);
  // The partly received file must be gone too, as no resume data refers to it any more.
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

TEST_F(PayloadDownloadTest, CancelledBeforeTheFirstAttemptAsksNothing) {
  site.server().route(path, whole());
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(downloadPayload(stop.get_token()), "cancelled");
  EXPECT_EQ(site.server().requestCount(path), 0u);
  // The stop is noticed before the attempt announces itself, so not even the report without a
  // percent is made.
  EXPECT_EQ(indeterminateReports(), 0u);
}

}  // namespace
}  // namespace corvane
