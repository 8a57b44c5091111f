// A large download over several connections: the first answer shows the resource's length and
// validator, and the rest comes as ranges of the same address, each checked against that
// validator. A server that will not give a range leaves the download to one connection; a cut in
// one range leaves resume data that asks for that range's rest only.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/sha256.h"
#include "platform/url/download_digest.h"
#include "platform/url/url_loading_error.h"
#include "platform/url/url_session.h"
#include "tests/support/https/local_https_site.h"
#include "tests/support/https/recording_delegate.h"
#include "tests/support/release_server/forward_proxy.h"

namespace corvane {
namespace {

using testing::RecordedRequest;
using testing::RecordingDelegate;
using testing::ServedResponse;
using Kind = RecordingDelegate::Kind;

// 6303801 bytes, well over the 2 MiB minimum the fixture sets for a parallel download.
constexpr std::size_t bodySize = 6 * 1024 * 1024 + 12345;

// The i / 4093 term shifts the pattern as it goes, so a range written at the wrong place changes
// the content. Byte 4093 is 38, where the plain i * 7 pattern would give 37.
const std::string body = [] {
  std::string text(bodySize, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>((i * 7 + i / 4093) % 251);
  }
  return text;
}();

// The quotes belong to the entity tag, and without a W/ prefix it is a strong one, which If-Range
// requires.
const std::string validator = "\"v1\"";

// Returned by value, so a test can change its copy, for instance to cut or stall it.
ServedResponse whole() {
  return {.body = body, .etag = validator, .honourRange = true};
}

// "bytes=A-B" as [A, B + 1); nothing for an open or missing range.
std::optional<std::pair<std::int64_t, std::int64_t>> askedRange(const RecordedRequest& request) {
  const auto range = request.header("Range");
  // rfind() with position 0 looks at the start only, so this is a prefix test.
  if (!range || range->rfind("bytes=", 0) != 0) {
    return std::nullopt;
  }
  const auto dash = range->find('-');
  // A dash at the very end is an open range such as "bytes=100-", which has no last byte to
  // return.
  if (dash == std::string::npos || dash + 1 == range->size()) {
    return std::nullopt;
  }
  // The header's last byte is inclusive, hence the + 1: "bytes=100-199" becomes [100, 200). The 6
  // skips "bytes=".
  return std::make_pair(std::stoll(range->substr(6, dash - 6)),
                        std::stoll(range->substr(dash + 1)) + 1);
}

// One line per request, with Range first and If-Range second, for failure messages; a header that
// was not sent shows as an empty pair of brackets.
std::string describe(const std::vector<RecordedRequest>& requests) {
  std::string text;
  for (const auto& request : requests) {
    text += "[" + request.header("Range").value_or("") + "] [" +
            request.header("If-Range").value_or("") + "]\n";
  }
  return text;
}

class ParallelRanges : public ::testing::Test {
 protected:
  platform::SessionConfiguration configuration(int connections = 4) const {
    auto configuration = site.configuration();
    configuration.downloadConnections = connections;
    // Lowered to 2 MiB so that the test body qualifies without having to be huge.
    configuration.parallelDownloadMinimumBytes = 2 * 1024 * 1024;
    return configuration;
  }
  platform::UrlRequest request() {
    platform::UrlRequest request(site.server().url("/file"));
    // Asks for the bytes unencoded, so that lengths and range offsets count the resource's own
    // bytes.
    request.setValue("identity", "Accept-Encoding");
    return request;
  }
  // Runs one task to its end: its error, and the digest of what it delivered.
  std::exception_ptr run(platform::UrlSession& session,
                         const std::shared_ptr<platform::DownloadTask>& task) {
    task->resume();
    auto error = delegate->waitForCompletion();
    if (!error) {
      // Asked for only after success, so a failed run leaves landed as it was. A task without a
      // digest gives nullopt, which fails the comparison with the expected hash.
      const auto digest = task->landedDigest();
      landed = digest ? digest->wait({}) : std::nullopt;
    }
    (void)session;
    return error;
  }
  // The finished file's content; empty when nothing finished.
  std::string delivered() const {
    // Takes the first finished event, so a test that runs two tasks can use it only if the first
    // of them failed.
    for (const auto& event : delegate->events()) {
      if (event.kind == Kind::finished) {
        return event.text;
      }
    }
    return {};
  }
  // Every total the data events reported went up, and the last is the whole resource.
  void expectTotalsOverTheWholeFile(std::int64_t from = 0) const {
    std::int64_t last = from;
    for (const auto& event : delegate->events()) {
      if (event.kind == Kind::written) {
        // Equal totals are allowed, falling ones are not. With no data event at all, last stays at
        // the starting value and the check after the loop fails.
        EXPECT_GE(event.total, last);
        EXPECT_EQ(event.expected, static_cast<std::int64_t>(body.size()));
        last = event.total;
      }
    }
    EXPECT_EQ(last, static_cast<std::int64_t>(body.size()));
  }

  // Declared before the delegate and outliving the sessions, which are local to each test, so the
  // server and its folder are still there while a session shuts down.
  testing::LocalHttpsSite site;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::optional<std::string> landed;
};

TEST_F(ParallelRanges, LargeResourceComesAsDisjointRangesOfTheSameAddress) {
  site.server().route("/file", whole());
  platform::UrlSession session(configuration(4), delegate);
  ASSERT_EQ(run(session, session.downloadTask(request())), nullptr);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 6 MiB.
  EXPECT_TRUE(delivered() == body) << "the file differs from the resource";
  EXPECT_EQ(landed, platform::sha256Hex(body));
  expectTotalsOverTheWholeFile();

  const auto requests = site.server().requests("/file");
  // One request per configured connection: the plain first one and three ranges.
  ASSERT_EQ(requests.size(), 4u) << describe(requests);
  EXPECT_EQ(requests[0].header("Range"), std::nullopt);
  // The three others bring the rest between them, each against the validator.
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  for (std::size_t at = 1; at < requests.size(); ++at) {
    const auto range = askedRange(requests[at]);
    // An open range gives nothing here, so this also demands that the last range names its final
    // byte.
    ASSERT_TRUE(range) << describe(requests);
    EXPECT_EQ(requests[at].header("If-Range"), validator);
    ranges.push_back(*range);
  }
  // Requests are recorded as they reach the server, and parallel ones may arrive in any order.
  std::sort(ranges.begin(), ranges.end());
  // The bytes before the first range are left to the first request, which asked for no range.
  EXPECT_GT(ranges.front().first, 0);
  for (std::size_t at = 1; at < ranges.size(); ++at) {
    // Each range starts exactly where the one before it ends, which rules out both a hole and an
    // overlap.
    EXPECT_EQ(ranges[at].first, ranges[at - 1].second) << describe(requests);
  }
  EXPECT_EQ(ranges.back().second, static_cast<std::int64_t>(body.size()));
  // The delivered content was kept as text by the delegate, so nothing should be left on disk.
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

struct OneConnectionCase {
  const char* name;
  int connections;
  ServedResponse served;
  // Lets GoogleTest print the row's name instead of dumping the object's bytes.
  friend void PrintTo(const OneConnectionCase& row, std::ostream* out) { *out << row.name; }
};

class OneConnection : public ParallelRanges,
                      public ::testing::WithParamInterface<OneConnectionCase> {};

TEST_P(OneConnection, DownloadStaysOnOneRequest) {
  const auto& row = GetParam();
  site.server().route("/file", row.served);
  platform::UrlSession session(configuration(row.connections), delegate);
  ASSERT_EQ(run(session, session.downloadTask(request())), nullptr);
  // Compared with the row's own body, because one row serves a shorter one.
  EXPECT_TRUE(delivered() == row.served.body);
  const auto requests = site.server().requests("/file");
  ASSERT_EQ(requests.size(), 1u) << describe(requests);
  EXPECT_EQ(requests[0].header("Range"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneConnection,
    ::testing::Values(
        OneConnectionCase{"oneConnectionSet", 1, whole()},
        OneConnectionCase{
            "smallerThanTheMinimum",
            4,
            {.body = body.substr(0, 2 * 1024 * 1024 - 1), .etag = validator, .honourRange = true}},
        OneConnectionCase{"noAcceptRanges", 4, {.body = body, .etag = validator}},
        OneConnectionCase{"weakEtag", 4, {.body = body, .etag = "W/\"v1\"", .honourRange = true}},
        OneConnectionCase{
            "unquotedEtag",
            4,
            {.body = body, .etag = "f1a1b12e0c3d5e7f9a1b2c3d4e5f6a7b", .honourRange = true}},
        OneConnectionCase{"noEtag",
                          4,
                          {.body = body,
                           .headers = {{"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}},
                           .honourRange = true}},
        OneConnectionCase{
            "chunked", 4, {.body = body, .etag = validator, .honourRange = true, .chunked = true}}),
    [](const auto& row) { return std::string(row.param.name); });

struct RefusedRangeCase {
  const char* name;
  ServedResponse range;  // the answer to every range
  friend void PrintTo(const RefusedRangeCase& row, std::ostream* out) { *out << row.name; }
};

class RefusedRange : public ParallelRanges,
                     public ::testing::WithParamInterface<RefusedRangeCase> {};

TEST_P(RefusedRange, FallsBackToOneConnectionAndStillDeliversTheWhole) {
  // The responses are used in order and the last one repeats, so the first request gets the whole
  // resource and all later ones get the refusal.
  site.server().route("/file", std::vector<ServedResponse>{whole(), GetParam().range});
  platform::UrlSession session(configuration(4), delegate);
  ASSERT_EQ(run(session, session.downloadTask(request())), nullptr);
  EXPECT_TRUE(delivered() == body) << "the file differs from the resource";
  EXPECT_EQ(landed, platform::sha256Hex(body));
  // Falling back to one connection must not make the reported totals drop, even if bytes are
  // fetched again.
  expectTotalsOverTheWholeFile();
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

// The rows differ in how a range request goes wrong: a whole body instead of a part, a part that
// starts at byte 1000 whatever was asked, a part without an ETag, an error status and a redirect.
// None of them may fail the download or leave the answer's own body in the file.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRange,
    ::testing::Values(
        // The same resource, whole: the server will not give ranges after all.
        RefusedRangeCase{"wholeBodyWithTheSameValidator", {.body = body, .etag = validator}},
        RefusedRangeCase{
            "anotherRange",
            {.body = body, .etag = validator, .honourRange = true, .rangeStartOverride = 1000}},
        RefusedRangeCase{"noValidatorInThePart", {.body = body, .honourRange = true}},
        RefusedRangeCase{"serviceUnavailable", {.status = 503, .body = "busy"}},
        RefusedRangeCase{"redirect",
                         {.status = 302, .body = "moved", .headers = {{"Location", "/other"}}}}),
    [](const auto& row) { return std::string(row.param.name); });

// Unlike a range without a validator, which only ends the splitting, a range with a different
// validator proves that the resource changed, and the whole task fails.
TEST_F(ParallelRanges, ValidatorThatChangesBetweenRangesKeepsNothing) {
  site.server().route("/file", std::vector<ServedResponse>{
                                   whole(), {.body = body, .etag = "\"v2\"", .honourRange = true}});
  platform::UrlSession session(configuration(4), delegate);
  const auto error = testing::urlErrorOf(run(session, session.downloadTask(request())));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->urlCode(), platform::UrlErrorCode::networkConnectionLost) << error->what();
  // The code is the same as for a dropped connection, so the message is what tells the two apart.
  EXPECT_NE(std::string(error->what()).find("changed"), std::string::npos) << error->what();
  // Parts of two versions make no file: the next try starts from the first byte.
  EXPECT_EQ(error->resumeData(), nullptr);
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

TEST_F(ParallelRanges, CutInOneRangeLeavesResumeDataThatAsksForItsRestOnly) {
  ServedResponse cut = whole();
  cut.cutAfter = 100000;
  // The second request gets the cut answer, and the last entry serves the other two ranges as well
  // as the later continuation.
  site.server().route("/file", std::vector<ServedResponse>{whole(), cut, whole()});
  platform::UrlSession session(configuration(4), delegate);
  const auto error = testing::urlErrorOf(run(session, session.downloadTask(request())));
  ASSERT_TRUE(error);
  const auto resumeData = error->resumeData();
  ASSERT_NE(resumeData, nullptr) << error->what();
  EXPECT_EQ(resumeData->validator(), validator);
  EXPECT_EQ(resumeData->resourceLength(), static_cast<std::int64_t>(body.size()));
  // Every other part is complete: one gap is left, in the range that was cut.
  const auto gaps = resumeData->completed().missing(0, static_cast<std::int64_t>(body.size()));
  // More than one gap would mean that the failure of one range also stopped the others before
  // their ends.
  ASSERT_EQ(gaps.size(), 1u);
  const auto firstTry = site.server().requests("/file");
  ASSERT_EQ(firstTry.size(), 4u) << describe(firstTry);
  // Index 1 is the request that received the cut answer, as responses are handed out in the order
  // of arrival.
  const auto cutRange = askedRange(firstTry[1]);
  ASSERT_TRUE(cutRange);
  // The 100000 bytes that arrived before the cut are kept: a range [2000000, 4000000) would leave
  // the gap [2100000, 4000000).
  EXPECT_EQ(gaps[0].first, cutRange->first + 100000);
  EXPECT_EQ(gaps[0].end, cutRange->second);

  ASSERT_EQ(run(session, session.downloadTask(resumeData)), nullptr);
  EXPECT_TRUE(delivered() == body) << "the file differs from the resource";
  EXPECT_EQ(landed, platform::sha256Hex(body));
  const auto requests = site.server().requests("/file");
  // Four requests from the first try and a single one for the continuation, since one gap is all
  // that is missing.
  ASSERT_EQ(requests.size(), 5u) << describe(requests);
  // The last range's rest is simply everything from its first missing byte.
  const std::string rest =
      "bytes=" + std::to_string(gaps[0].first) + "-" +
      (gaps[0].end == static_cast<std::int64_t>(body.size()) ? std::string()
                                                             : std::to_string(gaps[0].end - 1));
  // A gap that ends inside the resource is asked for with its inclusive last byte, so an end of
  // 4000000 is sent as 3999999.
  EXPECT_EQ(requests[4].header("Range"), rest);
  EXPECT_EQ(requests[4].header("If-Range"), validator);
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

TEST_F(ParallelRanges, CancellationEndsEveryConnection) {
  ServedResponse stalled = whole();
  // Each answer stops after 200000 bytes with the connection left open, so the download cannot
  // finish before it is cancelled.
  stalled.stallAfter = 200000;
  site.server().route("/file", stalled);
  platform::UrlSession session(configuration(4), delegate);
  auto task = session.downloadTask(request());
  task->resume();
  // Wait until the ranges run, then cancel.
  for (int wait = 0; wait < 500 && site.server().requestCount("/file") < 4; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(site.server().requestCount("/file"), 4u);
  task->cancel();
  // A short limit of its own: connections that ignored the cancellation would sit on their stalled
  // answers.
  const auto error = testing::urlErrorOf(delegate->waitForCompletion(std::chrono::seconds(5)));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->urlCode(), platform::UrlErrorCode::cancelled);
  EXPECT_EQ(delegate->count(Kind::finished), 0u);
  session.invalidateAndCancel();
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

// The process's proxy variables for the duration of a test, restored after it.
class ProxyVariables {
 public:
  explicit ProxyVariables(const std::string& proxy) {
    // All four are cleared, because a no_proxy entry from the surrounding environment could exempt
    // the local server and a second proxy variable could compete with the one set here.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
      const char* value = std::getenv(name);
      // The value is copied before unsetenv(), which may invalidate the pointer from getenv().
      // nullopt records that a variable was not set, as distinct from set but empty.
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
      ::unsetenv(name);
    }
    ::setenv("https_proxy", proxy.c_str(), 1);
  }
  // https_proxy is removed first, because the loop puts back only variables that had a value and
  // would otherwise leave this one behind.
  ~ProxyVariables() {
    ::unsetenv("https_proxy");
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      }
    }
  }
  // A copy would restore the environment a second time, possibly in the middle of another test.
  ProxyVariables(const ProxyVariables&) = delete;
  ProxyVariables& operator=(const ProxyVariables&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ParallelRanges, EveryConnectionGoesThroughTheProxy) {
  site.server().route("/file", whole());
  testing::ForwardProxy proxy(static_cast<std::uint16_t>(site.server().port()));
  // Set before the session exists and restored after it is gone, as locals are destroyed in
  // reverse order.
  ProxyVariables variables(proxy.address());
  platform::UrlSession session(configuration(4), delegate);
  ASSERT_EQ(run(session, session.downloadTask(request())), nullptr) << proxy.log();
  EXPECT_TRUE(delivered() == body) << "the file differs from the resource";
  EXPECT_EQ(landed, platform::sha256Hex(body));
  EXPECT_EQ(site.server().requestCount("/file"), 4u);
  // One tunnel per connection, each to the server: none bypassed the proxy.
  EXPECT_EQ(proxy.connectTargets(),
            std::vector<std::string>(4, "127.0.0.1:" + std::to_string(site.server().port())))
      << proxy.log();
}

}  // namespace
}  // namespace corvane
