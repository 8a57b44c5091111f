// One transfer through MacInstaller::downloadFile: the request it makes, the byte limit, resume
// data, progress and cancellation.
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
#include "platform/crypto/sha256.h"
#include "platform/url/download_digest.h"
#include "platform/url/url_loading_error.h"
#include "platform/url/url_session.h"
#include "tests/support/https/local_https_site.h"
#include "tests/support/https/recording_delegate.h"
#include "tests/support/outcome/outcome.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ServedResponse;

// A repeatable pattern in which position matters. i * 131 repeats every 256 bytes, and i / 4096
// shifts it by one in each 4 KiB block, so neighbouring blocks differ. Byte 0 is 0 and byte 300000
// is (160 + 73) & 0xff = 233, so a transfer joined at the wrong place shows up when the files are
// compared.
std::string archiveBytes(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  }
  return text;
}

// Gives each test its own HTTPS site and destination. `site` must be declared before
// `destination`, which is built from its folder.
class DownloadFileTest : public ::testing::Test {
 protected:
  // Runs downloadFile and returns its error (null on success).
  std::exception_ptr download(std::int64_t expectedBytes,
                              std::shared_ptr<platform::ResumeData> resuming = nullptr,
                              std::stop_token cancellation = {}) {
    // Any exception becomes a value, so a test can look at the error and still check the files and
    // requests afterwards. The digest downloadFile returns is dropped here; the digest test calls
    // downloadFile itself.
    try {
      downloadFile(site.server().url("/archive.zip"), destination, expectedBytes,
                   std::move(resuming), site.configuration(), recordProgress(),
                   std::move(cancellation));
      return nullptr;
    } catch (...) {
      return std::current_exception();
    }
  }
  ProgressCallback recordProgress() {
    // The callback holds `this`, so it must not be called after the fixture is gone.
    return [this](const InstallerProgress& progress) {
      std::lock_guard lock(mutex);
      reports.push_back(progress);
    };
  }
  testing::LocalHttpsSite site;
  std::filesystem::path destination = site.folder() / "Corvane.zip";
  // Guards `reports`, so that progress may come from another thread than the test's.
  std::mutex mutex;
  std::vector<InstallerProgress> reports;
};

TEST_F(DownloadFileTest, FetchesTheFileWithIdentityEncodingAndReportsPercentToHundred) {
  // 4 MiB and 3 bytes, so that the end does not fall on a block boundary.
  const std::string body = archiveBytes(4 * 1024 * 1024 + 3);
  site.server().route("/archive.zip", ServedResponse{.body = body});

  EXPECT_EQ(download(static_cast<std::int64_t>(body.size())), nullptr);
  EXPECT_EQ(testing::readFile(destination), body);
  const auto requests = site.server().requests("/archive.zip");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
  EXPECT_EQ(requests[0].header("Range"), std::nullopt);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().percent, 100);
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].phase, InstallerProgress::Phase::downloading);
    // Equal neighbours are allowed: percentages may repeat but not go back.
    EXPECT_GE(*reports[i].percent, *reports[i - 1].percent);
  }
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

// One body against the fixed limit of 100000 bytes. A chunked answer carries no Content-Length, so
// its excess can only be noticed while the bytes arrive. The name is also used as the test's name
// and must therefore be a valid one for GoogleTest.
struct LimitCase {
  const char* name;
  std::size_t bodySize;
  bool chunked;
  bool passes;
  friend void PrintTo(const LimitCase& row, std::ostream* out) { *out << row.name; }
};

class DownloadLimitTest : public DownloadFileTest,
                          public ::testing::WithParamInterface<LimitCase> {};

// The limit itself is still allowed: 100000 bytes pass and 100001 fail. Too many bytes must come
// out as "failed", not as the cancellation that stopped the transfer, and must leave nothing at
// the destination or in the downloads folder.
TEST_P(DownloadLimitTest, TotalAboveTheExpectedBytesFailsEvenThoughTheTaskWasCancelled) {
  const LimitCase& row = GetParam();
  site.server().route("/archive.zip",
                      ServedResponse{.body = archiveBytes(row.bodySize), .chunked = row.chunked});
  const auto error = download(100000);
  if (row.passes) {
    EXPECT_EQ(testing::outcomeOf(error), "ok");
    EXPECT_EQ(std::filesystem::file_size(destination), row.bodySize);
  } else {
    EXPECT_EQ(testing::outcomeOf(error), "failed");
    EXPECT_FALSE(std::filesystem::exists(destination));
  }
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadLimitTest,
                         ::testing::Values(LimitCase{"equal", 100000, false, true},
                                           LimitCase{"oneMore", 100001, false, false},
                                           LimitCase{"chunkedEqual", 100000, true, true},
                                           LimitCase{"chunkedOneMore", 100001, true, false},
                                           LimitCase{"chunkedFarMore", 5000000, true, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(DownloadFileTest, CutTransferContinuesFromItsResumeDataWithTheStoredRequest) {
  const std::string body = archiveBytes(1000000);
  // The answers are served in order: the first breaks off after 300000 bytes, the second honours
  // the Range header of the resumed request.
  site.server().route("/archive.zip", std::vector<ServedResponse>{
                                          {.body = body, .etag = "\"r1\"", .cutAfter = 300000},
                                          {.body = body, .etag = "\"r1\"", .honourRange = true}});

  const auto first = testing::urlErrorOf(download(1000000));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->urlCode(), platform::UrlErrorCode::networkConnectionLost);
  const std::shared_ptr<platform::ResumeData> resumeData = first->resumeData();
  ASSERT_NE(resumeData, nullptr);
  EXPECT_FALSE(std::filesystem::exists(destination));
  // The count covers both tries, so the first one's share is taken before the second starts.
  const std::size_t servedBefore = site.server().bytesServed("/archive.zip");

  EXPECT_EQ(download(1000000, resumeData), nullptr);
  EXPECT_EQ(testing::readFile(destination), body);
  // 1000000 - 300000 = 700000 bytes; a second try that started over would have cost the full
  // 1000000.
  EXPECT_EQ(site.server().bytesServed("/archive.zip") - servedBefore, body.size() - 300000);
  const auto requests = site.server().requests("/archive.zip");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=300000-");
  // If-Range asks for the rest only if the file still has this validator; otherwise the server
  // answers with the whole new file, and the kept part is of no use.
  EXPECT_EQ(requests[1].header("If-Range"), "\"r1\"");
  EXPECT_EQ(requests[1].header("Accept-Encoding"), "identity");
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

struct LandedDigestCase {
  const char* name;
  std::vector<ServedResponse> answers;  // one per try; every try but the last is cut
  std::string expected;                 // the file at the end
};

// The digest taken while the file landed is the finished file's, however the tries went: a kept
// part is hashed first, and a whole new body to a resumed request starts the digest again.
TEST_F(DownloadFileTest, TheDigestTakenAsTheFileLandedIsTheFinishedFilesWhateverTheTries) {
  const std::string body = archiveBytes(3 * 1024 * 1024 + 11);
  std::string changed = body;
  // Changes the first byte of every 4 KiB block and keeps the length, so the size cannot tell the
  // two bodies apart but the content and the digest can.
  for (std::size_t at = 0; at < changed.size(); at += 4096) {
    changed[at] = static_cast<char>(changed[at] ^ 0x5a);
  }
  auto cut = [](const std::string& bytes, std::size_t after, bool ranged) {
    return ServedResponse{
        .body = bytes, .etag = "\"r1\"", .honourRange = ranged, .cutAfter = after};
  };
  const LandedDigestCase cases[] = {
      {"in one go", {{.body = body, .etag = "\"r1\""}}, body},
      {"resumed once",
       {cut(body, 1500000, false), {.body = body, .etag = "\"r1\"", .honourRange = true}},
       body},
      {"resumed twice",
       {cut(body, 700000, false),
        cut(body, 900000, true),
        {.body = body, .etag = "\"r1\"", .honourRange = true}},
       body},
      {"a whole new body to the resumed request",
       {cut(body, 1500000, false), {.body = changed, .etag = "\"r2\""}},
       changed},
  };
  for (const auto& test : cases) {
    site.server().route("/archive.zip", test.answers);
    // The file of the case before must not pass for this one's.
    std::filesystem::remove(destination);
    std::shared_ptr<platform::ResumeData> resuming;
    std::shared_ptr<platform::DownloadDigest> landed;
    // A cut try throws and leaves `landed` null, so the next try runs with the resume data from
    // the error. The loop ends with the first success or when the answers run out.
    for (std::size_t tries = 0; tries < test.answers.size() && !landed; ++tries) {
      try {
        landed = downloadFile(site.server().url("/archive.zip"), destination,
                              static_cast<std::int64_t>(body.size()), std::move(resuming),
                              site.configuration(), nullptr, {});
      } catch (const platform::UrlLoadingError& error) {
        // Refills what the call above moved from. Without resume data the next try would start
        // afresh, and the case would no longer test resuming.
        resuming = error.resumeData();
        ASSERT_NE(resuming, nullptr) << test.name;
      }
    }
    ASSERT_NE(landed, nullptr) << test.name;
    // As many requests as answers: no try was skipped, and none was repeated behind the test's
    // back.
    EXPECT_EQ(site.server().requests("/archive.zip").size(), test.answers.size()) << test.name;
    EXPECT_EQ(testing::readFile(destination), test.expected) << test.name;
    EXPECT_EQ(landed->completedSize(), static_cast<std::int64_t>(test.expected.size()))
        << test.name;
    // The empty stop token cannot cancel the wait. The expected hash is computed from the bytes in
    // memory, apart from the transfer.
    EXPECT_EQ(landed->wait({}), platform::sha256Hex(test.expected)) << test.name;
  }
}

struct PartialTotalCase {
  const char* name;
  // Without a value the server sends no ETag, which leaves the size as the check on the second
  // answer.
  std::optional<std::string> etag;
  std::int64_t expectedBytes;
  bool passes;
  friend void PrintTo(const PartialTotalCase& row, std::ostream* out) { *out << row.name; }
};

class PartialTotalTest : public DownloadFileTest,
                         public ::testing::WithParamInterface<PartialTotalCase> {};

// A 206 continues the archive only if the resource it is part of has the archive's size.
TEST_P(PartialTotalTest, PartialAnswerMustBeOfAResourceOfTheExpectedSize) {
  const PartialTotalCase& row = GetParam();
  const std::string body = archiveBytes(1000000);
  site.server().route("/archive.zip", std::vector<ServedResponse>{
                                          {.body = body, .etag = row.etag, .cutAfter = 300000},
                                          {.body = body, .etag = row.etag, .honourRange = true}});
  // The first try ends by the cut in all cases, as its 300000 bytes are below either expected
  // size. The size is put to the test only by the second answer, which is part of 1000000 bytes:
  // that matches 1000000 and is refused for 1000001.
  const auto first = testing::urlErrorOf(download(row.expectedBytes));
  ASSERT_TRUE(first && first->resumeData());

  const auto error = download(row.expectedBytes, first->resumeData());
  if (row.passes) {
    EXPECT_EQ(testing::outcomeOf(error), "ok");
    EXPECT_EQ(testing::readFile(destination), body);
  } else {
    EXPECT_EQ(testing::outcomeOf(error), "failed");
    EXPECT_FALSE(std::filesystem::exists(destination));
    // Shows that a range was really asked for, so the refusal concerns a partial answer and not a
    // fresh download.
    EXPECT_EQ(site.server().requests("/archive.zip").at(1).header("Range"), "bytes=300000-");
  }
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartialTotalTest,
    ::testing::Values(PartialTotalCase{"withoutValidator", std::nullopt, 1000000, true},
                      PartialTotalCase{"withoutValidatorOtherSize", std::nullopt, 1000001, false},
                      PartialTotalCase{"withValidatorOtherSize", "\"r1\"", 1000001, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DownloadFileTest, CancellationEndsAStalledTransferAtOnceWithTheTaskError) {
  site.server().route(
      "/archive.zip",
      ServedResponse{.body = archiveBytes(100000), .etag = "\"r1\"", .stallAfter = 5000});
  std::stop_source stop;
  // Waits until the server has sent all it will before stalling, then a little longer so that the
  // client is waiting for more when the stop comes. The thread is declared after `stop` and so is
  // joined before `stop` is destroyed.
  std::jthread canceller([&stop, this] {
    while (site.server().bytesServed("/archive.zip") < 5000) {
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto error = testing::urlErrorOf(download(100000, nullptr, stop.get_token()));
  // Well before the 30-second idle time-out of the session.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->urlCode(), platform::UrlErrorCode::cancelled);
  // A cancelled transfer offers nothing to resume, although the ETag and the 5000 bytes received
  // would allow it.
  EXPECT_EQ(error->resumeData(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(destination));
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

// The stop is requested before the call, so no timing is involved. The 3-byte body is well under
// the limit of 100, which leaves the cancellation as the only reason to fail.
TEST_F(DownloadFileTest, CancelledBeforeTheStartEndsWithTheCancellation) {
  site.server().route("/archive.zip", ServedResponse{.body = "zip"});
  std::stop_source stop;
  stop.request_stop();
  const auto error = testing::urlErrorOf(download(100, nullptr, stop.get_token()));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->urlCode(), platform::UrlErrorCode::cancelled);
  EXPECT_FALSE(std::filesystem::exists(destination));
}

}  // namespace
}  // namespace corvane
