// Receives the events of one URL session, all of them on the session's worker thread, one at a
// time.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>

#include "foundation/url.h"
#include "platform/url/url_loading_error.h"
#include "platform/url/url_response.h"
#include "platform/url/url_task.h"

namespace corvane::platform {

class UrlSessionDelegate {
 public:
  virtual ~UrlSessionDelegate() = default;

  // A 3xx response named another address. Sessions never follow it: the redirect response is the
  // task's final response.
  virtual void willPerformHttpRedirection(UrlTask& /*task*/, const UrlResponse& /*response*/,
                                          const Url& /*newLocation*/) {}

  // Bytes of a download task's body were taken into its file. The totals are cumulative for the
  // task and include what a resumed task found on disk; the expected total is zero or less when
  // the server did not say.
  virtual void didWriteData(DownloadTask& /*task*/, std::int64_t /*bytesWritten*/,
                            std::int64_t /*totalBytesWritten*/,
                            std::int64_t /*totalBytesExpectedToWrite*/) {}

  // A download task received its whole body into the file at `location`. The file may be moved
  // away during the event; whatever is left is deleted after it. Comes before the completion.
  virtual void didFinishDownloading(DownloadTask& /*task*/,
                                    const std::filesystem::path& /*location*/) {}

  // Exactly once per task, last: null on success, otherwise a UrlLoadingError, which carries resume
  // data when a download can be continued.
  virtual void didComplete(UrlTask& /*task*/, std::exception_ptr /*error*/) {}
};

}  // namespace corvane::platform
