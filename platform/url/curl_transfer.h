// One task's transfer on one libcurl easy handle: it sets the handle up for the task's request,
// takes the response head and body from libcurl's callbacks, and turns the end into the task's
// outcome. It lives on its session's worker thread only. Internal to platform/url.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/errors.h"
#include "platform/url/download_digest.h"
#include "platform/url/download_folder.h"
#include "platform/url/download_writer.h"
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
  CurlTransfer(std::shared_ptr<UrlTask> task, const SessionConfiguration& configuration,
               UrlSessionDelegate& delegate);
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
  // When the transfer has waited too long for data.
  Clock::time_point idleDeadline() const { return lastActivity_ + idleTimeout_; }

  // The outcome once libcurl has finished the transfer: null on success. A download that
  // succeeded reports its finish event first.
  std::exception_ptr conclude(CURLcode result);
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
  bool completeHead(long status);
  bool isDownload() const { return core().kind == TaskCore::Kind::download; }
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

  ResponseHead head_;
  bool headComplete_ = false;
  long status_ = 0;
  std::optional<Failure> failure_;  // why a callback stopped the transfer

  // Downloads: the private folder, the writer, and where a resumed download continues.
  std::optional<DownloadFolder> folder_;
  std::unique_ptr<DownloadWriter> writer_;
  std::shared_ptr<DownloadDigest> digest_;  // follows the writer's file
  std::int64_t resumeOffset_ = 0;
  std::string resumeValidator_;
  std::int64_t resumeLength_ = -1;   // the resource's length when the resume data was made
  std::int64_t expectedTotal_ = -1;  // the whole resource's length as this response declares it

  Clock::duration idleTimeout_;
  Clock::time_point lastActivity_;
  bool paused_ = false;
};

}  // namespace corvane::platform::detail
