// Ranges of the archive against a real TLS server on loopback: the tail's validator, If-Range on
// every later range, and each way an answer can fail to be the range asked of that archive.
#include "download/archive_ranges.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errors.h"
#include "foundation/failure.h"
#include "tests/support/https/local_https_site.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ServedResponse;

// The multiplier makes neighbouring bytes differ, and i / 977 keeps the text from simply repeating
// every 251 bytes. Without that term a range read 251 bytes too far along would compare equal to
// the right one.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    text[i] = static_cast<char>((i * 131 + i / 977) % 251);
  }
  return text;
}

// 307205 bytes, deliberately no round number: the odd 5 bytes make the ends of ranges fall off
// block boundaries.
const std::string archive = pattern(300 * 1024 + 5);
const std::int64_t archiveBytes = static_cast<std::int64_t>(archive.size());

class ArchiveRangesTest : public ::testing::Test {
 protected:
  testing::LocalHttpsSite site;
  std::stop_source stop;

  // Each call gives a new object that has fetched no tail and so holds no validator. Passing
  // another size than the default makes the client expect a different archive from the one served.
  // All objects share the fixture's stop source, so one stop request reaches them all.
  ArchiveRanges ranges(std::int64_t declared = archiveBytes) {
    return ArchiveRanges(site.server().url("/a.zip"), declared, site.configuration(),
                         stop.get_token());
  }
  // Only an InstallerFailureError counts as a refusal; an exception of another type passes through
  // and fails the test. When nothing is thrown, the failure is recorded and the empty string
  // returned, in which no expected reason can be found.
  std::string reasonOf(const std::function<void()>& run) {
    try {
      run();
    } catch (const InstallerFailureError& failure) {
      EXPECT_EQ(failure.failure(), InstallerFailure::failed);
      return failure.reason();
    }
    ADD_FAILURE() << "no refusal";
    return {};
  }
};

TEST_F(ArchiveRangesTest, TheTailGivesTheValidatorThatEveryLaterRangeCarries) {
  site.server().route("/a.zip",
                      ServedResponse{.body = archive, .etag = "\"v1\"", .honourRange = true});
  ArchiveRanges archiveRanges = ranges();
  EXPECT_EQ(archiveRanges.fetchTail(64 * 1024), archive.substr(archive.size() - 64 * 1024));
  EXPECT_EQ(archiveRanges.validator(), "\"v1\"");
  EXPECT_EQ(archiveRanges.fetchBytes(1000, 5000), archive.substr(1000, 5000));
  EXPECT_EQ(archiveRanges.fetchBytes(0, 1), archive.substr(0, 1));
  // Only body bytes of the three answers are counted: 65536 + 5000 + 1 = 70537.
  EXPECT_EQ(archiveRanges.bytesFetched(), 64 * 1024 + 5000 + 1);
  EXPECT_EQ(archiveRanges.requests(), 3);

  const auto requests = site.server().requests("/a.zip");
  ASSERT_EQ(requests.size(), 3u);
  // Range ends are inclusive, so the last 65536 of 307205 bytes are asked for as 241669-307204.
  EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(archiveBytes - 64 * 1024) + "-" +
                                             std::to_string(archiveBytes - 1));
  // The first request cannot carry If-Range, because the ETag it would name only arrives with this
  // answer.
  EXPECT_EQ(requests[0].header("If-Range"), std::nullopt);
  EXPECT_EQ(requests[1].header("Range"), "bytes=1000-5999");
  EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
  EXPECT_EQ(requests[2].header("If-Range"), "\"v1\"");
  EXPECT_EQ(requests[2].header("Accept-Encoding"), "identity");
}

TEST_F(ArchiveRangesTest, ASmallArchiveComesWholeAsItsOwnTail) {
  site.server().route("/a.zip",
                      ServedResponse{.body = "tiny", .etag = "\"t\"", .honourRange = true});
  ArchiveRanges archiveRanges = ranges(4);
  // The tail asked for is longer than the archive, so the start has to be held at 0; 4 - 65536
  // would be negative.
  EXPECT_EQ(archiveRanges.fetchTail(64 * 1024), "tiny");
  EXPECT_EQ(site.server().requests("/a.zip")[0].header("Range"), "bytes=0-3");
}

TEST_F(ArchiveRangesTest, SeveralThreadsAskAtOnce) {
  site.server().route("/a.zip",
                      ServedResponse{.body = archive, .etag = "\"v1\"", .honourRange = true});
  ArchiveRanges archiveRanges = ranges();
  // The tail has to be complete before the threads start, since a range is refused while there is
  // no validator.
  archiveRanges.fetchTail(1024);
  constexpr int parts = 6;
  // Integer division gives 51200 bytes a part, so the last 5 bytes of the archive belong to no
  // part and are not asked for here.
  const std::int64_t part = archiveBytes / parts;
  std::vector<std::string> received(parts);
  std::vector<std::thread> threads;
  for (int i = 0; i < parts; ++i) {
    // Each thread writes only its own element of a vector that is already at full size, so the
    // strings need no lock. The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] { received[i] = archiveRanges.fetchBytes(i * part, part); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (int i = 0; i < parts; ++i) {
    EXPECT_EQ(received[i], archive.substr(i * part, part)) << i;
  }
}

TEST_F(ArchiveRangesTest, RefusesEveryAnswerThatIsNotTheRangeAskedOfThatArchive) {
  struct Case {
    const char* name;
    std::vector<ServedResponse> answers;  // the tail's, then the range's
    std::int64_t declared;
    // A fragment to be found in the refusal, not its whole text.
    const char* reason;
    // The default fits fetchBytes(10, 20). Only the archive of another size overrides it, because
    // there the tail is refused first: with 307204 bytes declared, its last 100 are 307104-307203.
    std::string range = "bytes 10-29";  // the request the reason names
  };
  const ServedResponse good{.body = archive, .etag = "\"v1\"", .honourRange = true};
  const Case cases[] = {
      {"the whole archive to the range",
       {good, ServedResponse{.body = archive, .etag = "\"v1\""}},
       archiveBytes,
       "status 200"},
      {"another version behind If-Range",
       {good, ServedResponse{.body = archive, .etag = "\"v2\"", .honourRange = true}},
       archiveBytes,
       "status 200"},
      {"another ETag on a 206",
       {good, ServedResponse{.status = 206,
                             .body = archive.substr(10, 20),
                             .headers = {{"Content-Range",
                                          "bytes 10-29/" + std::to_string(archiveBytes)}},
                             .etag = "\"v2\""}},
       archiveBytes,
       "the archive changed"},
      {"another range",
       {good,
        ServedResponse{
            .body = archive, .etag = "\"v1\"", .honourRange = true, .rangeStartOverride = 11}},
       archiveBytes,
       "Content-Range bytes 11-29/"},
      // The tail already shows it.
      {"an archive of another size",
       {good, good},
       archiveBytes - 1,
       "answered Content-Range",
       "bytes " + std::to_string(archiveBytes - 101) + "-" + std::to_string(archiveBytes - 2)},
      {"fewer bytes than declared",
       {good, ServedResponse{.status = 206,
                             .body = archive.substr(10, 19),
                             .headers = {{"Content-Range",
                                          "bytes 10-29/" + std::to_string(archiveBytes)}},
                             .etag = "\"v1\""}},
       archiveBytes,
       "sent 19 bytes"},
      {"a redirect",
       {good, ServedResponse{.status = 302, .headers = {{"Location", "/b.zip"}}}},
       archiveBytes,
       "status 302"},
  };
  for (const auto& [name, answers, declared, reason, range] : cases) {
    site.server().route("/a.zip", answers);
    ArchiveRanges archiveRanges = ranges(declared);
    // Both calls share one lambda, so a refusal is caught whichever request meets it. In all but
    // the wrong-size case the tail must succeed first, or the reason would name the tail's range
    // instead.
    const std::string refusal = reasonOf([&] {
      archiveRanges.fetchTail(100);
      archiveRanges.fetchBytes(10, 20);
    });
    EXPECT_NE(refusal.find(reason), std::string::npos) << name << ": " << refusal;
    EXPECT_NE(refusal.find(range), std::string::npos) << name << ": " << refusal;
  }
}

// If-Range needs a strong validator: a weak ETag does not promise identical bytes, so ranges
// joined under it could come from different archives.
TEST_F(ArchiveRangesTest, ATailWithoutAStrongValidatorIsRefused) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"no ETag", std::nullopt},
      {"a weak ETag", "W/\"v1\""},
  };
  for (const auto& [name, etag] : cases) {
    site.server().route("/a.zip",
                        ServedResponse{.body = archive, .etag = etag, .honourRange = true});
    ArchiveRanges archiveRanges = ranges();
    EXPECT_NE(reasonOf([&] { archiveRanges.fetchTail(100); }).find("no strong ETag"),
              std::string::npos)
        << name;
    // A refused tail must leave no validator behind, or a later range could be sent with it.
    EXPECT_TRUE(archiveRanges.validator().empty()) << name;
  }
  // Without the tail there is nothing to send as If-Range.
  ArchiveRanges untied = ranges();
  EXPECT_NE(reasonOf([&] { untied.fetchBytes(0, 10); }).find("tail comes first"),
            std::string::npos);
}

TEST_F(ArchiveRangesTest, CancellationEndsAStalledRangeAtOnce) {
  site.server().route(
      "/a.zip",
      {ServedResponse{.body = archive, .etag = "\"v1\"", .honourRange = true},
       ServedResponse{.body = archive, .etag = "\"v1\"", .honourRange = true, .stallAfter = 100}});
  ArchiveRanges archiveRanges = ranges();
  archiveRanges.fetchTail(100);
  // The 200 ms let the fetch reach the stall, where 100 of its 100000 bytes have come and only the
  // stop can end the wait.
  std::thread canceller([this] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  EXPECT_THROW(archiveRanges.fetchBytes(0, 100000), CancellationError);
  canceller.join();
  // A stop request cannot be withdrawn, so the same object refuses further ranges as well.
  EXPECT_THROW(archiveRanges.fetchBytes(0, 10), CancellationError);
}

}  // namespace
}  // namespace corvane
