// One task's transfer on one libcurl easy handle: it sets the handle up for the task's request,
// takes the response head and body from libcurl's callbacks, and turns the end into the task's
// outcome. It lives on its session's worker thread only. Internal to platform/url.
//
// A download of a large resource from a server that answers ranges fetches the rest over more
// connections (range legs) once the first answer has shown its length and validator: the first
// connection keeps the first part, each leg brings one other part into the same file. A server
// that refuses a leg leaves the download to one connection, with everything written kept.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/errors.h"
#include "platform/url/byte_extents.h"
#include "platform/url/download_digest.h"
#include "platform/url/download_folder.h"
#include "platform/url/download_writer.h"
#include "platform/url/range_leg.h"
#include "platform/url/response_head.h"
#include "platform/url/session_configuration.h"
#include "platform/url/task_core.h"
#include "platform/url/url_loading_error.h"
#include "platform/url/url_session_delegate.h"
#include "platform/url/url_task.h"

namespace corvane::platform::detail {

class CurlTransfer {
 public:
  using Clock = std::chrono::steady_clock;

  // Throws UrlLoadingError when the request cannot be made (not https, no temporary file, used
  // resume data).
  // `multi` runs the transfer's connections.
  CurlTransfer(std::shared_ptr<UrlTask> task, const SessionConfiguration& configuration,
               UrlSessionDelegate& delegate, CURLM* multi);
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;
  ~CurlTransfer();

  CURL* handle() const { return easy_.get(); }
  const std::shared_ptr<UrlTask>& task() const { return task_; }
  TaskCore& core() const { return *task_->core(); }

  // A data task's transfer holds back while its reader has not taken the last chunk; the idle
  // time-out does not run then.
  bool isPaused() const { return paused_; }
  void unpause();
  // When the first of its connections has waited too long for data.
  Clock::time_point idleDeadline() const;

  // One of the transfer's connections (`easy`) has ended, and is out of the multi handle. The
  // task's outcome once nothing runs any more (null on success; a download that succeeded
  // reports its finish event first), or nothing while other connections go on.
  std::optional<std::exception_ptr> connectionEnded(CURL* easy, CURLcode result);
  // Connections that waited too long for data end; the task's outcome as above.
  std::optional<std::exception_ptr> expireIdle(Clock::time_point now);
  // Between two rounds of the multi handle: starts and stops range legs as the callbacks asked.
  std::optional<std::exception_ptr> service();
  // The outcome of a transfer the session ends itself, as URL-loading error `code`; a download
  // that can be continued attaches its resume data.
  std::exception_ptr fail(UrlErrorCode code, const std::string& description);

 private:
  struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  struct Failure {
    UrlErrorCode code;
    std::string description;
    int errorNumber = 0;  // of the file's write, when that failed
  };

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
  std::size_t header(std::string_view line);
  std::size_t body(const char* data, std::size_t size);
  std::size_t downloadBody(const char* data, std::size_t size);
  bool completeHead(long status);
  // The outcome once libcurl has finished the one connection of a transfer.
  std::exception_ptr conclude(CURLcode result);
  // After the first answer of a download: whether, and how, the rest goes over range legs.
  void planRanges(long status);
  // Counts bytes put into the file by any connection; false when the download must stop.
  bool counted(std::int64_t bytes);
  bool legsAnswered() const;
  void startLegs();
  void startLeg(RangeLeg::Ask ask);
  // A leg was refused: every other leg stops, and one connection brings the rest.
  void fallBack();
  // The end of one connection of a download over several.
  void primaryEnded(CURLcode result);
  void legEnded(RangeLeg& leg, CURLcode result);
  // The task's outcome once nothing of a download over several runs any more.
  std::optional<std::exception_ptr> settle();
  // Ends the file at `size`, which the writers must have filled, and reports it finished.
  std::exception_ptr finishFile(std::int64_t size);
  bool continuing() const;  // the task continues a partial file
  // Resume data for what the file holds now; null when it cannot be continued.
  std::shared_ptr<ResumeData> keptForResume(std::string validator);
  // What a continuation of this answer is checked against: its validator, or for a 206 without
  // one, the validator the continued partial was fetched with.
  std::string continuationValidator() const;
  // The error for a failure recorded on the way; a file that did not take bytes because its
  // volume is full keeps what landed in it as resume data, for a try after space is freed.
  std::exception_ptr recordedFailure();
  bool isDownload() const { return core().kind == TaskCore::Kind::download; }
  // After the first connection could not be made through its proxy: true when it starts again
  // through the route's next one.
  bool retriedThroughNextProxy(CURLcode result);
  bool useProxy(std::size_t index);
  void prepareFile(const SessionConfiguration& configuration);
  void setOptions(const SessionConfiguration& configuration);
  std::string describe(CURLcode result) const;
  // Why the download's file did not take the bytes, with its path.
  std::string writeFailure() const;
  // The description of a failure, after the address of the request that failed.
  std::string withAddress(const std::string& description) const;

  std::shared_ptr<UrlTask> task_;
  UrlSessionDelegate& delegate_;
  std::unique_ptr<CURL, EasyCleanup> easy_;
  std::unique_ptr<curl_slist, ListFree> headerList_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};

  ResponseHeadFraming headFraming_;
  const ResponseHead& head() const { return headFraming_.head(); }
  long status_ = 0;
  std::optional<Failure> failure_;  // why a callback stopped the transfer
  CURLM* const multi_;
  const int connections_;
  const std::int64_t parallelMinimum_;

  // Downloads: the private folder, the writer, and where a resumed download continues.
  std::optional<DownloadFolder> folder_;
  std::unique_ptr<DownloadWriter> writer_;
  std::shared_ptr<DownloadDigest> digest_;  // follows the file's complete prefix
  std::shared_ptr<LandedExtents> landed_;   // what the writers put into the file
  std::int64_t resumeOffset_ = 0;
  ByteExtents resumeCompleted_;  // what the file held when the task started
  bool oneConnection_ = false;   // the server refused more than one
  std::int64_t resumeEnd_ = -1;  // a continuation asks only up to here (the first gap's end)
  std::string resumeValidator_;
  std::int64_t resumeLength_ = -1;   // the resource's length when the resume data was made
  std::int64_t expectedTotal_ = -1;  // the whole resource's length as this response declares it
  std::int64_t totalWritten_ = 0;    // bytes the file holds, counted over every connection

  // The first connection's place in the resource: where its next body byte belongs, how far it
  // has written, and where it stops (-1: at the end of the body).
  std::int64_t streamAt_ = 0;
  std::int64_t takenTo_ = 0;
  std::int64_t windowEnd_ = -1;
  ByteExtents skip_;  // bytes it passes over, which the file holds already

  // A download over several connections.
  bool parallel_ = false;
  bool legsWanted_ = false;      // the first answer asked for legs: service() starts them
  bool heldAtEnd_ = false;       // the first connection reached its part's end before every leg
                                 // had its answer: it waits in case it must bring the rest
  bool primaryStopped_ = false;  // it ended on purpose at its part's end
  bool primaryRunning_ = true;
  bool fallBackWanted_ = false;
  bool fellBack_ = false;
  std::string validator_;            // the strong ETag every part must carry
  std::vector<ByteExtent> pending_;  // parts no connection has taken yet
  std::vector<std::unique_ptr<RangeLeg>> legs_;
  std::optional<Failure> broken_;  // the first connection that ended early

  // The system's proxies for this transfer's origin, and the one its connections go through
  // (range legs are copies of the first connection, so they take the one that worked).
  std::shared_ptr<ProxyRoute> proxy_;
  std::size_t proxyIndex_ = 0;

  Clock::duration idleTimeout_;
  Clock::time_point lastActivity_;
  bool paused_ = false;
};

}  // namespace corvane::platform::detail
