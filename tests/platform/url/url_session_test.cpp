// Download tasks and the streaming GET against a real TLS server on loopback.
#include <gtest/gtest.h>

#include <ostream>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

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

// Exercises UrlSession's download tasks and byte streams from start to completion, including
// cancellation, time-out, redirects and a failing disk write. A test gives the site's server a
// route, builds a session from the site's configuration and a recording delegate, and resumes a
// task or opens a stream. The session reports on its own thread, so a test blocks in
// waitForCompletion before it reads the final events, the server's counts or the downloads folder.
// Parameterised rows at the end cover addresses that fail before any data arrives.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    // Steps of 7 run through all 26 letters before repeating, and i / 251 moves the sequence on by
    // one letter every 251 bytes. Index 0 gives 'a' and 1 gives 'h'; index 251 gives (1757 + 1) %
    // 26 = 16, 'q', where the plain step would give 'p'. Lost or swapped blocks therefore tend to
    // show up in a comparison.
    text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  }
  return text;
}

// GoogleTest builds a new fixture for each test, so routes, request counts and events do not carry
// over. A session is a local of the test body and is destroyed before the site and the fixture's
// hold on the delegate.
class UrlSessionTest : public ::testing::Test {
 protected:
  testing::LocalHttpsSite site;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(UrlSessionTest, DownloadDeliversDataThenTheFileThenOneCompletionOnTheWorkerThread) {
  // The length is odd, so no power-of-two buffer size divides it and the last piece is a short
  // one.
  const std::string body = pattern(3 * 1024 * 1024 + 17);
  site.server().route("/file", ServedResponse{.body = body});
  platform::UrlSession session(site.configuration(), delegate);

  auto task = session.downloadTask(platform::UrlRequest(site.server().url("/file")));
  task->resume();
  EXPECT_EQ(delegate->waitForCompletion(), nullptr);

  const auto events = delegate->events();
  // The indexing by size() - 2 below needs this bound, which also demands at least one written
  // event before the finish and the completion.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back().kind, Kind::completed);
  EXPECT_EQ(events[events.size() - 2].kind, Kind::finished);
  EXPECT_EQ(events[events.size() - 2].text, body);
  std::int64_t sum = 0;
  // Covers all events but the last two: with five events, indices 0 to 2. Each written event must
  // carry the running total including its own bytes, so a skipped or doubled report breaks the sum
  // at once.
  for (std::size_t i = 0; i + 2 < events.size(); ++i) {
    ASSERT_EQ(events[i].kind, Kind::written);
    sum += events[i].bytes;
    EXPECT_EQ(events[i].total, sum);
    EXPECT_EQ(events[i].expected, static_cast<std::int64_t>(body.size()));
  }
  EXPECT_EQ(sum, static_cast<std::int64_t>(body.size()));
  for (const auto& event : events) {
    EXPECT_EQ(event.thread, events.front().thread);
    EXPECT_NE(event.thread, std::this_thread::get_id());
  }
  const auto response = task->response();
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->isHttp);
  EXPECT_EQ(response->statusCode, 200);
  EXPECT_EQ(response->url, site.server().url("/file"));
  // The temporary file and its folder went after the finish event.
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

TEST_F(UrlSessionTest, TemporaryFileIsPrivateAndMayBeMovedDuringTheFinishEvent) {
  // Moves the file away inside the callback, the last moment at which it still exists under the
  // session's folder. The base class is then given target, because location no longer names a file
  // after the rename.
  struct MovingDelegate : RecordingDelegate {
    std::filesystem::path target;
    unsigned folderMode = 0;
    void didFinishDownloading(platform::DownloadTask& task,
                              const std::filesystem::path& location) override {
      folderMode =
          static_cast<unsigned>(std::filesystem::status(location.parent_path()).permissions());
      // rename throws when the two paths lie on different file systems, so target must stay on the
      // one that holds the downloads.
      std::filesystem::rename(location, target);
      RecordingDelegate::didFinishDownloading(task, target);
    }
  };
  auto moving = std::make_shared<MovingDelegate>();
  moving->target = site.folder() / "kept";
  site.server().route("/file", ServedResponse{.body = "payload"});
  platform::UrlSession session(site.configuration(), moving);
  session.downloadTask(platform::UrlRequest(site.server().url("/file")))->resume();

  EXPECT_EQ(moving->waitForCompletion(), nullptr);
  EXPECT_EQ(moving->folderMode, 0700u);
  EXPECT_EQ(testing::readFile(moving->target), "payload");
}

TEST_F(UrlSessionTest, RequestHeaderFieldsAreSentAsGivenAndNoCookieOrEncodingIsAdded) {
  site.server().route("/file", ServedResponse{.body = "x", .headers = {{"Set-Cookie", "a=b"}}});
  platform::UrlSession session(site.configuration(), delegate);
  platform::UrlRequest request(site.server().url("/file"));
  request.setValue("identity", "Accept-Encoding");
  // Two downloads through one session: the first answer sets the cookie a=b, so the second request
  // is the one that would carry it if the session kept cookies.
  for (int i = 0; i < 2; ++i) {
    session.downloadTask(request)->resume();
    EXPECT_EQ(delegate->waitForCompletion(), nullptr);
  }
  const auto requests = site.server().requests("/file");
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& recorded : requests) {
    EXPECT_EQ(recorded.header("Accept-Encoding"), "identity");
    EXPECT_EQ(recorded.header("Cookie"), std::nullopt);
    EXPECT_EQ(recorded.header("Range"), std::nullopt);
  }
}

TEST_F(UrlSessionTest, RedirectIsReportedButNeverFollowed) {
  site.server().route(
      "/moved",
      ServedResponse{.status = 302, .body = "elsewhere", .headers = {{"Location", "/target"}}});
  site.server().route("/target", ServedResponse{.body = "target"});
  platform::UrlSession session(site.configuration(), delegate);
  auto task = session.downloadTask(platform::UrlRequest(site.server().url("/moved")));
  task->resume();

  EXPECT_EQ(delegate->waitForCompletion(), nullptr);
  ASSERT_EQ(delegate->count(Kind::redirect), 1u);
  // The server sent the relative Location /target, and the event holds it resolved against the
  // request's address. The redirect counts as an ordinary answer: the task completes without an
  // error and keeps the 302 and its own address.
  EXPECT_EQ(delegate->events().front().text, site.server().url("/target").absoluteString());
  EXPECT_EQ(task->response()->statusCode, 302);
  EXPECT_EQ(task->response()->url, site.server().url("/moved"));
  EXPECT_EQ(site.server().requestCount("/target"), 0u);
}

TEST_F(UrlSessionTest, BodyBeyondTheDeclaredLengthIsNotWritten) {
  // The server sends 5000 bytes but declares 3000. The surplus 2000 are dropped and the download
  // still succeeds.
  site.server().route("/long", ServedResponse{.body = pattern(5000), .declaredLength = 3000});
  platform::UrlSession session(site.configuration(), delegate);
  session.downloadTask(platform::UrlRequest(site.server().url("/long")))->resume();

  EXPECT_EQ(delegate->waitForCompletion(), nullptr);
  const auto events = delegate->events();
  ASSERT_EQ(delegate->count(Kind::finished), 1u);
  EXPECT_EQ(events[events.size() - 2].text, pattern(5000).substr(0, 3000));
}

TEST_F(UrlSessionTest, StreamingGetGivesTheHeadThenTheBodyAndNoDownloadEvents) {
  const std::string body = pattern(200 * 1024);
  // An HTTP error status is no error to the session: the body of a 503 is streamed in full and the
  // completion carries no error.
  site.server().route("/api", ServedResponse{.status = 503, .body = body});
  platform::UrlSession session(site.configuration(), delegate);

  auto stream = session.bytes(platform::UrlRequest(site.server().url("/api")));
  const platform::UrlResponse head = stream->response();
  EXPECT_TRUE(head.isHttp);
  EXPECT_EQ(head.statusCode, 503);
  EXPECT_EQ(head.url, site.server().url("/api"));
  std::string received;
  std::string chunk;
  // A true result always comes with at least one byte, and false marks the end of the body. Each
  // call must replace the old chunk, or received would hold bytes twice.
  while (stream->nextChunk(chunk)) {
    EXPECT_FALSE(chunk.empty());
    received += chunk;
  }
  EXPECT_EQ(received, body);
  EXPECT_EQ(delegate->waitForCompletion(), nullptr);
  EXPECT_EQ(delegate->count(Kind::written), 0u);
  EXPECT_EQ(delegate->count(Kind::finished), 0u);
}

TEST_F(UrlSessionTest, StreamingGetDoesNotFollowRedirects) {
  site.server().route("/api", ServedResponse{.status = 301, .headers = {{"Location", "/other"}}});
  platform::UrlSession session(site.configuration(), delegate);
  auto stream = session.bytes(platform::UrlRequest(site.server().url("/api")));

  EXPECT_EQ(stream->response().statusCode, 301);
  EXPECT_EQ(delegate->waitForCompletion(), nullptr);
  EXPECT_EQ(delegate->count(Kind::redirect), 1u);
  EXPECT_EQ(site.server().requestCount("/other"), 0u);
}

TEST_F(UrlSessionTest, DroppingAStreamCancelsItsRequest) {
  site.server().route("/api", ServedResponse{.body = pattern(100000), .stallAfter = 10});
  platform::UrlSession session(site.configuration(), delegate);
  auto stream = session.bytes(platform::UrlRequest(site.server().url("/api")));
  EXPECT_EQ(stream->response().statusCode, 200);
  // Nothing calls cancel here. The server stopped after 10 of 100000 bytes, so the request is
  // still open when the stream goes, and the completion must report the cancellation.
  stream.reset();

  const auto error = testing::urlErrorOf(delegate->waitForCompletion(10s));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->urlCode(), platform::UrlErrorCode::cancelled);
}

TEST_F(UrlSessionTest, CancellingAStalledTransferEndsItAtOnce) {
  site.server().route("/stall", ServedResponse{.body = pattern(100000), .stallAfter = 1000});
  auto configuration = site.configuration();
  // Longer than the 30 s wait below, so a time-out cannot end the transfer in place of the
  // cancellation.
  configuration.timeoutIntervalForRequest = 60s;
  platform::UrlSession session(configuration, delegate);
  auto task = session.downloadTask(platform::UrlRequest(site.server().url("/stall")));
  task->resume();
  // Waits until some bytes are written, so that the cancellation meets a transfer with a partial
  // file, which must be gone afterwards.
  while (delegate->count(Kind::written) == 0) {
    std::this_thread::sleep_for(5ms);
  }

  const auto started = std::chrono::steady_clock::now();
  task->cancel();
  const auto error = testing::urlErrorOf(delegate->waitForCompletion(30s));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->urlCode(), platform::UrlErrorCode::cancelled);
  EXPECT_EQ(error->resumeData(), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

TEST_F(UrlSessionTest, CancellingBeforeTheStartCompletesWithoutARequest) {
  site.server().route("/file", ServedResponse{.body = "x"});
  platform::UrlSession session(site.configuration(), delegate);
  auto task = session.downloadTask(platform::UrlRequest(site.server().url("/file")));
  task->cancel();
  // Resuming after the cancellation must neither send a request nor add a second completion.
  task->resume();

  const auto error = testing::urlErrorOf(delegate->waitForCompletion());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->urlCode(), platform::UrlErrorCode::cancelled);
  EXPECT_EQ(delegate->count(Kind::completed), 1u);
  EXPECT_EQ(site.server().requestCount("/file"), 0u);
}

TEST_F(UrlSessionTest, ServerThatStallsEndsTheTransferWithTheTimeOut) {
  site.server().route("/stall", ServedResponse{.body = pattern(100000), .stallAfter = 1000});
  auto configuration = site.configuration();
  // The server falls silent after 1000 bytes, and the 2 s limit has to end the transfer although
  // an answer had already begun.
  configuration.timeoutIntervalForRequest = 2s;
  platform::UrlSession session(configuration, delegate);
  session.downloadTask(platform::UrlRequest(site.server().url("/stall")))->resume();

  const auto error = testing::urlErrorOf(delegate->waitForCompletion());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->urlCode(), platform::UrlErrorCode::timedOut);
}

TEST_F(UrlSessionTest, InvalidateCancelsOutstandingTasksAndReleasesTheDelegate) {
  site.server().route("/stall", ServedResponse{.body = pattern(100000), .stallAfter = 10});
  platform::UrlSession session(site.configuration(), delegate);
  session.downloadTask(platform::UrlRequest(site.server().url("/stall")))->resume();
  // Never resumed, yet it gets its completion too: invalidating ends waiting tasks as well as
  // running ones, which makes the count 2.
  auto neverStarted = session.downloadTask(platform::UrlRequest(site.server().url("/stall")));
  EXPECT_GT(delegate.use_count(), 1);

  session.invalidateAndCancel();
  // Every event has arrived by now, and the session let go of its delegate.
  EXPECT_EQ(delegate->count(Kind::completed), 2u);
  EXPECT_EQ(delegate.use_count(), 1);
  // Each wait takes one of the two recorded completions. Both are already there, so one second is
  // ample.
  for (int i = 0; i < 2; ++i) {
    const auto error = testing::urlErrorOf(delegate->waitForCompletion(1s));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->urlCode(), platform::UrlErrorCode::cancelled);
  }
  // A task ended by the invalidation stays ended, so a late resume adds no event.
  neverStarted->resume();
  session.invalidateAndCancel();  // a second time changes nothing
  EXPECT_EQ(delegate->count(Kind::completed), 2u);
  EXPECT_THROW(session.downloadTask(platform::UrlRequest(site.server().url("/stall"))),
               std::logic_error);
}

// Downloads 4 MiB under a file-size limit of 1 MiB; 0 when that fails as it should.
int downloadUnderAFileSizeLimit() {
  ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  testing::LocalHttpsSite site;
  site.server().route("/file", ServedResponse{.body = pattern(4 * 1024 * 1024), .etag = "\"v1\""});
  // Soft and hard limit are both 1 MiB, a quarter of the body, so writing fails part-way and
  // leaves a partial file to be removed. The limit holds for the whole process, so this function
  // must run in a process of its own.
  const rlimit limit{1024 * 1024, 1024 * 1024};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto delegate = std::make_shared<RecordingDelegate>();
  platform::UrlSession session(site.configuration(), delegate);
  session.downloadTask(platform::UrlRequest(site.server().url("/file")))->resume();
  const auto error = testing::urlErrorOf(delegate->waitForCompletion());
  std::fprintf(stderr, "%s\n", error ? error->what() : "no error");
  const bool expected = error && error->urlCode() == platform::UrlErrorCode::cannotWriteToFile &&
                        error->resumeData() == nullptr && delegate->count(Kind::finished) == 0 &&
                        testing::isEmptyFolder(site.downloadsFolder());
  return expected ? 0 : 1;
}

// A temporary file that cannot take the bytes, in a child process so that the limit binds
// nothing else.
TEST(UrlSessionWriteFailure, FailsWithCannotWriteToFileAndLeavesNoPartialFile) {
  // In this style the child runs the test binary afresh instead of continuing from a fork, so it
  // does not inherit a process state shaped by other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(::_exit(downloadUnderAFileSizeLimit()), ::testing::ExitedWithCode(0), "");
}

struct FailureCase {
  const char* name;
  const char* url;  // "{origin}" is replaced by the test server's origin
  platform::UrlErrorCode expected;
  friend void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }
};

class UrlSessionFailureTest : public UrlSessionTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UrlSessionFailureTest, FailsWithTheUrlLoadingErrorAndWritesNothing) {
  std::string text = GetParam().url;
  if (const auto at = text.find("{origin}"); at != std::string::npos) {
    text.replace(at, 8, site.server().origin());
  }
  platform::UrlSession session(site.configuration(), delegate);
  // The result of parse is dereferenced unchecked, so each row needs an address that parses. An
  // ftp address does, and it is the session that turns it down.
  session.downloadTask(platform::UrlRequest(*Url::parse(text)))->resume();

  const auto error = testing::urlErrorOf(delegate->waitForCompletion());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->urlCode(), GetParam().expected) << error->what();
  EXPECT_EQ(delegate->count(Kind::finished), 0u);
  EXPECT_TRUE(testing::isEmptyFolder(site.downloadsFolder()));
}

// The first two rows must fail over the scheme, not with a connection error. The names become part
// of the test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, UrlSessionFailureTest,
                         ::testing::Values(FailureCase{"plainHttp", "http://127.0.0.1:9/file",
                                                       platform::UrlErrorCode::unsupportedURL},
                                           FailureCase{"otherScheme", "ftp://127.0.0.1/file",
                                                       platform::UrlErrorCode::unsupportedURL},
                                           // Port 1 on loopback: nothing listens there.
                                           FailureCase{
                                               "refused", "https://127.0.0.1:1/file",
                                               platform::UrlErrorCode::cannotConnectToHost}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace corvane
