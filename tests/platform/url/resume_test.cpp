// Resume data: which failures leave it, what it holds, and how a task continues from it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <ostream>

#include <chrono>
#include <memory>
#include <string>

#include "platform/url/url_loading_error.h"
#include "platform/url/url_session.h"
#include "tests/support/https/local_https_site.h"
#include "tests/support/https/recording_delegate.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::RecordingDelegate;
using testing::ServedResponse;
using Kind = RecordingDelegate::Kind;

// Neighbouring bytes alternate between two letters 13 apart, and the pair moves on every 1000
// bytes: byte 0 is 'A', byte 1 'N', byte 1000 'B'. Byte 100000, where the cuts fall, is 'W', so a
// rest wrongly taken from the start of the body would show.
const std::string body = [] {
  std::string text(300000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>('A' + (i * 13 + i / 1000) % 26);
  }
  return text;
}();

class ResumeTest : public ::testing::Test {
 protected:
  // Runs one task and returns its error.
  std::exception_ptr run(const std::shared_ptr<platform::DownloadTask>& task) {
    task->resume();
    return delegate->waitForCompletion();
  }
  // Gives null both when the error is not a URL-loading one and when it carries no resume data.
  // The tests that call it then hold the data themselves, and one of them depends on its reset()
  // dropping the last reference.
  std::shared_ptr<platform::ResumeData> failWithResumeData(const ServedResponse& served) {
    site.server().route("/file", served);
    auto error = testing::urlErrorOf(run(session.downloadTask(request())));
    return error ? error->resumeData() : nullptr;
  }
  platform::UrlRequest request() {
    platform::UrlRequest request(site.server().url("/file"));
    // A continuation repeats this header, and the offsets in its Range count unencoded bytes.
    request.setValue("identity", "Accept-Encoding");
    return request;
  }

  testing::LocalHttpsSite site;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  // Declared last because it is built from the site and the delegate; it is therefore also
  // destroyed before them.
  platform::UrlSession session{site.configuration(), delegate};
};

struct LeftoverCase {
  const char* name;
  ServedResponse served;
  const char* validator;  // nullptr: no resume data; "": resume data without a validator
  friend void PrintTo(const LeftoverCase& row, std::ostream* out) { *out << row.name; }
};

class ResumeLeftoverTest : public ResumeTest, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(ResumeLeftoverTest, CutTransferLeavesResumeDataWithAValidatorOrAKnownLength) {
  const LeftoverCase& row = GetParam();
  site.server().route("/file", row.served);
  const auto error = testing::urlErrorOf(run(session.downloadTask(request())));
  ASSERT_TRUE(error);
  // The rows without resume data fail with the same code, so only resumeData() tells a caller
  // whether it can continue.
  EXPECT_EQ(error->urlCode(), platform::UrlErrorCode::networkConnectionLost) << error->what();
  const auto& resumeData = error->resumeData();
  // Handled before the string comparison further down, which must not be given a null pointer.
  if (row.validator == nullptr) {
    EXPECT_EQ(resumeData, nullptr);
    EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
    return;
  }
  ASSERT_NE(resumeData, nullptr);
  EXPECT_EQ(resumeData->validator(), row.validator);
  EXPECT_EQ(resumeData->resourceLength(), static_cast<std::int64_t>(body.size()));
  // Exactly the bytes sent before the cut: none that arrived are dropped.
  EXPECT_EQ(resumeData->byteCount(), 100000);
  EXPECT_EQ(resumeData->request(), request());
  const auto partial = resumeData->partialFile();
  // The partial file sits in a folder of its own, one level below the downloads folder.
  EXPECT_EQ(partial.parent_path().parent_path(), site.downloadsFolder());
  // owner_all is mode 0700, so other users can neither list the folder nor open the file through
  // it.
  EXPECT_EQ(std::filesystem::status(partial.parent_path()).permissions(),
            std::filesystem::perms::owner_all);
  EXPECT_EQ(testing::readFile(partial), body.substr(0, 100000));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeLeftoverTest,
    ::testing::Values(
        LeftoverCase{"strongEtag", {.body = body, .etag = "\"v1\"", .cutAfter = 100000}, "\"v1\""},
        LeftoverCase{"lastModified",
                     {.body = body,
                      .headers = {{"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}},
                      .cutAfter = 100000},
                     "Wed, 21 Oct 2015 07:28:00 GMT"},
        // A weak ETag never matches in If-Range: only the declared length is left to go by.
        LeftoverCase{"weakEtagOnly", {.body = body, .etag = "W/\"v1\"", .cutAfter = 100000}, ""},
        // A bare digest with no quotes (as some object stores send it) is no entity-tag at all.
        LeftoverCase{"unquotedEtagOnly",
                     {.body = body, .etag = "b1946ac92492d2347c6235b4d2611184", .cutAfter = 100000},
                     ""},
        LeftoverCase{"unquotedEtagBesideADate",
                     {.body = body,
                      .headers = {{"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"},
                                  {"ETag", "b1946ac92492d2347c6235b4d2611184"}},
                      .cutAfter = 100000},
                     "Wed, 21 Oct 2015 07:28:00 GMT"},
        LeftoverCase{"noValidator", {.body = body, .cutAfter = 100000}, ""},
        // Neither a validator nor a length: nothing to hold the rest against.
        LeftoverCase{
            "noValidatorNoLength", {.body = body, .chunked = true, .cutAfter = 100000}, nullptr},
        LeftoverCase{"errorStatus",
                     {.status = 500, .body = body, .etag = "\"v1\"", .cutAfter = 100000},
                     nullptr}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ResumeTest, ResumedTaskRepeatsTheRequestWithARangeAndFetchesOnlyTheRest) {
  site.server().route(
      "/file", std::vector<ServedResponse>{{.body = body, .etag = "\"v1\"", .cutAfter = 100000},
                                           {.body = body, .etag = "\"v1\"", .honourRange = true}});
  const auto first = testing::urlErrorOf(run(session.downloadTask(request())));
  ASSERT_TRUE(first && first->resumeData());
  const auto resumeData = first->resumeData();
  // The server's count runs on across requests, so the continuation's share is the difference from
  // this value.
  const std::size_t firstBytes = site.server().bytesServed("/file");

  EXPECT_EQ(run(session.downloadTask(resumeData)), nullptr);
  const auto events = delegate->events();
  ASSERT_EQ(delegate->count(Kind::finished), 1u);
  // The last event is the task's completion, and the finished file is reported just before it.
  EXPECT_EQ(events[events.size() - 2].text, body);
  // Counting goes on from the bytes on disk.
  std::int64_t firstResumedTotal = 0;
  for (const auto& event : events) {
    // The first task's totals stop at 100000, so a larger one can only come from the continuation.
    if (event.kind == Kind::written && event.total > 100000) {
      firstResumedTotal = event.total;
      EXPECT_EQ(event.expected, static_cast<std::int64_t>(body.size()));
      break;
    }
  }
  EXPECT_GT(firstResumedTotal, 100000);
  // 200000 bytes; fetching the whole resource again would make it 300000.
  EXPECT_EQ(site.server().bytesServed("/file") - firstBytes, body.size() - 100000);

  const auto requests = site.server().requests("/file");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=100000-");
  EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
  EXPECT_EQ(requests[1].header("Accept-Encoding"), "identity");
  // The task took the partial file over, and it went with the task.
  EXPECT_EQ(resumeData->partialFile(), std::filesystem::path());
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

TEST_F(ResumeTest, ChangedResourceIsFetchedAgainFromTheFirstByte) {
  // Longer than the 100000 bytes kept and made of a letter the first body does not contain, so
  // leftovers of the old version would show in the comparison.
  const std::string changed(150000, 'z');
  site.server().route("/file", std::vector<ServedResponse>{
                                   {.body = body, .etag = "\"v1\"", .cutAfter = 100000},
                                   {.body = changed, .etag = "\"v2\"", .honourRange = true}});
  const auto first = testing::urlErrorOf(run(session.downloadTask(request())));
  ASSERT_TRUE(first && first->resumeData());
  // Marks where the second task's events begin. If the first task reported 7 writes, they are
  // events 0 to 6, its completion is event 7, and the new task starts at event 8.
  const auto writtenBefore = delegate->count(Kind::written);

  EXPECT_EQ(run(session.downloadTask(first->resumeData())), nullptr);
  const auto events = delegate->events();
  EXPECT_EQ(events[events.size() - 2].text, changed);
  ASSERT_GT(events.size(), writtenBefore + 1);
  const auto& firstNew = events[writtenBefore + 1];  // after the first task's completion
  ASSERT_EQ(firstNew.kind, Kind::written);
  // The first total equals the first piece, so counting began again at zero and not at 100000.
  EXPECT_EQ(firstNew.total, firstNew.bytes);
  EXPECT_EQ(firstNew.expected, static_cast<std::int64_t>(changed.size()));
}

// The request asks for bytes from 100000, but the partial answer starts at 0. Appending it would
// corrupt the file even though its ETag matches.
TEST_F(ResumeTest, PartialAnswerAtAnotherOffsetFails) {
  site.server().route(
      "/file", std::vector<ServedResponse>{
                   {.body = body, .etag = "\"v1\"", .cutAfter = 100000},
                   {.body = body, .etag = "\"v1\"", .honourRange = true, .rangeStartOverride = 0}});
  const auto first = testing::urlErrorOf(run(session.downloadTask(request())));
  ASSERT_TRUE(first && first->resumeData());

  const auto second = testing::urlErrorOf(run(session.downloadTask(first->resumeData())));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->urlCode(), platform::UrlErrorCode::badServerResponse);
  // The partial file is given up along with the task, so the next try starts afresh.
  EXPECT_EQ(second->resumeData(), nullptr);
  EXPECT_EQ(delegate->count(Kind::finished), 0u);
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

TEST_F(ResumeTest, WithoutAValidatorTheRangeGoesAloneAndTheRestIsTaken) {
  site.server().route("/file", std::vector<ServedResponse>{{.body = body, .cutAfter = 100000},
                                                           {.body = body, .honourRange = true}});
  const auto first = testing::urlErrorOf(run(session.downloadTask(request())));
  ASSERT_TRUE(first && first->resumeData());
  const std::size_t firstBytes = site.server().bytesServed("/file");

  EXPECT_EQ(run(session.downloadTask(first->resumeData())), nullptr);
  const auto events = delegate->events();
  EXPECT_EQ(events[events.size() - 2].text, body);
  EXPECT_EQ(site.server().bytesServed("/file") - firstBytes, body.size() - 100000);
  const auto requests = site.server().requests("/file");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Range"), "bytes=100000-");
  // With no validator there is nothing to put into If-Range, so the header is left out altogether
  // and not sent empty.
  EXPECT_EQ(requests[1].header("If-Range"), std::nullopt);
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

struct UnvalidatedAnswerCase {
  const char* name;
  ServedResponse second;
  // Compared as text, and anything other than "ok" takes the failure branch.
  const char* outcome;  // "ok", "badServerResponse"
  friend void PrintTo(const UnvalidatedAnswerCase& row, std::ostream* out) { *out << row.name; }
};

class UnvalidatedAnswerTest : public ResumeTest,
                              public ::testing::WithParamInterface<UnvalidatedAnswerCase> {};

// With nothing to tie the answer to the bytes on disk, a 206 must start at those bytes and belong
// to a resource of the first answer's length; a 200 replaces what was on disk.
TEST_P(UnvalidatedAnswerTest, ContinuationWithoutAValidatorIsHeldToOffsetAndLength) {
  const UnvalidatedAnswerCase& row = GetParam();
  site.server().route("/file",
                      std::vector<ServedResponse>{{.body = body, .cutAfter = 100000}, row.second});
  const auto first = testing::urlErrorOf(run(session.downloadTask(request())));
  ASSERT_TRUE(first && first->resumeData());

  const std::exception_ptr error = run(session.downloadTask(first->resumeData()));
  // Wrapped in a std::string because == on two char pointers would compare addresses.
  if (std::string(row.outcome) == "ok") {
    EXPECT_EQ(error, nullptr) << describeError(error);
    const auto events = delegate->events();
    // The second answer's body alone: for the 200 answer, none of the 100000 bytes from the first
    // try may remain.
    EXPECT_EQ(events[events.size() - 2].text, row.second.body);
  } else {
    const auto second = testing::urlErrorOf(error);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->urlCode(), platform::UrlErrorCode::badServerResponse) << second->what();
    EXPECT_EQ(second->resumeData(), nullptr);
    EXPECT_EQ(delegate->count(Kind::finished), 0u);
  }
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

// The first row starts at the right offset but belongs to a resource of 300004 bytes instead of
// 300000. The second has the right length but starts at 50000 instead of 100000. The third ignores
// the range and sends 120000 new bytes, which are taken as the whole file.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnvalidatedAnswerTest,
    ::testing::Values(
        UnvalidatedAnswerCase{
            "otherLength", {.body = body + "more", .honourRange = true}, "badServerResponse"},
        UnvalidatedAnswerCase{"otherOffset",
                              {.body = body, .honourRange = true, .rangeStartOverride = 50000},
                              "badServerResponse"},
        UnvalidatedAnswerCase{"wholeAgain", {.body = std::string(120000, 'w')}, "ok"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ResumeTest, StalledTransferTimesOutWithResumeData) {
  auto configuration = site.configuration();
  configuration.timeoutIntervalForRequest = 2s;
  // A session of its own, because the fixture's was already built with the site's usual timeout.
  // It shares the fixture's delegate, which is where the completion is awaited.
  platform::UrlSession shortSession(configuration, delegate);
  site.server().route("/file",
                      ServedResponse{.body = body, .etag = "\"v1\"", .stallAfter = 100000});
  shortSession.downloadTask(request())->resume();
  const auto error = testing::urlErrorOf(delegate->waitForCompletion());
  ASSERT_TRUE(error);
  // The stalled connection stays open, so what ends the transfer is the request timeout of two
  // seconds and not a lost connection.
  EXPECT_EQ(error->urlCode(), platform::UrlErrorCode::timedOut);
  ASSERT_NE(error->resumeData(), nullptr);
  EXPECT_EQ(error->resumeData()->byteCount(), 100000);
}

TEST_F(ResumeTest, ContinuationThatCannotReachTheServerHandsTheSamePartialOn) {
  // Issued once and used for both servers below, so the second presents the same certificate as
  // the first.
  const auto credentials = site.authority().issueServerCertificate({"127.0.0.1"}, "flaky");
  // Held by pointer so that the test can shut it down halfway, which the fixture's own server does
  // not allow for.
  auto flaky = std::make_unique<testing::HttpsTestServer>(credentials);
  // Read now, because the server is gone by the time the port is needed again.
  const int port = flaky->port();
  const auto url = flaky->url("/file");
  flaky->route("/file", ServedResponse{.body = body, .etag = "\"v1\"", .cutAfter = 100000});
  platform::UrlRequest fresh(url);
  fresh.setValue("identity", "Accept-Encoding");
  const auto cut = testing::urlErrorOf(run(session.downloadTask(fresh)));
  ASSERT_TRUE(cut && cut->resumeData());
  // Copied out before the continuation takes the file over, to compare with the path handed on
  // later.
  const std::filesystem::path partial = cut->resumeData()->partialFile();

  // The server is down for a moment: the continuation fails at connect.
  flaky.reset();
  const auto refused = testing::urlErrorOf(run(session.downloadTask(cut->resumeData())));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->urlCode(), platform::UrlErrorCode::cannotConnectToHost);
  // The failed attempt had already taken the partial file from the first resume data, so it has to
  // pass it on in its own error or the bytes would be lost.
  ASSERT_NE(refused->resumeData(), nullptr) << "the partial download was dropped";
  EXPECT_EQ(refused->resumeData()->byteCount(), 100000);
  EXPECT_EQ(refused->resumeData()->validator(), "\"v1\"");
  // The same path, so the file was handed on and not copied.
  EXPECT_EQ(refused->resumeData()->partialFile(), partial);
  EXPECT_EQ(std::filesystem::file_size(partial), 100000u);

  // Back again: the next try asks for the rest only.
  testing::HttpsTestServer back(credentials, port);
  back.route("/file", ServedResponse{.body = body, .etag = "\"v1\"", .honourRange = true});
  EXPECT_EQ(run(session.downloadTask(refused->resumeData())), nullptr);
  const auto events = delegate->events();
  EXPECT_EQ(events[events.size() - 2].text, body);
  // A new server counts from zero, so no earlier value needs to be subtracted.
  EXPECT_EQ(back.bytesServed("/file"), body.size() - 100000);
  const auto requests = back.requests("/file");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Range"), "bytes=100000-");
}

TEST_F(ResumeTest, DroppedResumeDataDeletesThePartialFile) {
  auto resumeData = failWithResumeData({.body = body, .etag = "\"v1\"", .cutAfter = 100000});
  ASSERT_NE(resumeData, nullptr);
  // Taken before the reset, since the path can no longer be asked for afterwards.
  const auto folder = resumeData->partialFile().parent_path();
  EXPECT_TRUE(std::filesystem::exists(folder));
  resumeData.reset();
  // The file's own folder goes too, not just the file in it.
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

// The partial file can have only one owner. The first task claims it when it is created, so the
// second has nothing to continue from, although the first is never started.
TEST_F(ResumeTest, ResumeDataServesOnce) {
  auto resumeData = failWithResumeData({.body = body, .etag = "\"v1\"", .cutAfter = 100000});
  ASSERT_NE(resumeData, nullptr);
  auto firstTask = session.downloadTask(resumeData);
  auto secondTask = session.downloadTask(resumeData);

  const auto error = testing::urlErrorOf(run(secondTask));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->urlCode(), platform::UrlErrorCode::unknown);
  // Only the original download reached the server: the second task failed before sending a
  // request.
  EXPECT_EQ(site.server().requestCount("/file"), 1u);
}

}  // namespace
}  // namespace corvane
