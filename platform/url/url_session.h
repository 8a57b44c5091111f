// A URL session on libcurl: https only, TLS peer and host verification always on, no cache, no
// cookies, redirects never followed, proxies from the usual environment variables. Each session
// has one worker thread that runs its transfers and delivers every event to its delegate there.
#pragma once

#include <memory>

#include "platform/url/byte_stream.h"
#include "platform/url/resume_data.h"
#include "platform/url/session_configuration.h"
#include "platform/url/url_request.h"
#include "platform/url/url_session_delegate.h"
#include "platform/url/url_task.h"

namespace corvane::platform {

namespace detail {
class SessionWorker;
}

class UrlSession {
 public:
  // The session holds the delegate until it is invalidated.
  UrlSession(SessionConfiguration configuration, std::shared_ptr<UrlSessionDelegate> delegate);
  // Invalidates the session.
  ~UrlSession();
  UrlSession(const UrlSession&) = delete;
  UrlSession& operator=(const UrlSession&) = delete;

  // A download task, not yet started. Throws std::logic_error on an invalidated session.
  std::shared_ptr<DownloadTask> downloadTask(const UrlRequest& request);
  // A task that repeats the request stored in `resumeData` for the bytes it lacks, taking the
  // partial file over (the token serves once; a second task from it fails).
  std::shared_ptr<DownloadTask> downloadTask(const std::shared_ptr<ResumeData>& resumeData);
  // A streaming GET, started at once. It reports no data-written or finish events to the
  // delegate; redirects and the completion are reported as for any task.
  std::unique_ptr<ByteStream> bytes(const UrlRequest& request);

  // From any thread, any number of times: cancels every task, waits until no event can arrive any
  // more and releases the delegate. Called from one of the session's own events it cannot wait:
  // the remaining events follow that one.
  void invalidateAndCancel();
  // From any thread, never waiting: invalidates the session and cancels its tasks, whose
  // completion events follow on the session's thread. For cancellation handlers, which must not
  // block the thread that cancels.
  void cancelAllTasks();

  const SessionConfiguration& configuration() const;

 private:
  std::shared_ptr<detail::SessionWorker> worker_;
};

}  // namespace corvane::platform
