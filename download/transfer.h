// DownloadSessionTransfer: the delegate of a URL session for exactly one download. It refuses
// redirects, stops a transfer that exceeds its byte limit, turns byte counts into throttled
// `downloading` progress with a smoothed speed, accepts only the expected final response, moves
// the file to its destination, and resumes the awaiting caller exactly once.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/continuation.h"
#include "foundation/progress.h"
#include "foundation/url.h"
#include "platform/url/download_digest.h"
#include "platform/url/url_session_delegate.h"
#include "platform/url/url_task.h"

namespace corvane {

class DownloadSessionTransfer final : public platform::UrlSessionDelegate {
 public:
  // Seconds on a monotonic clock.
  using Clock = std::function<double()>;
  // The system's monotonic clock.
  static double systemUptime();

  DownloadSessionTransfer(Url expectedURL, std::filesystem::path destination,
                          std::int64_t maximumBytes, bool isResuming, ProgressCallback progress,
                          Clock clock = &DownloadSessionTransfer::systemUptime);

  // Binds the session's one download task and the awaiting caller, then starts the task; a
  // caller cancelled before this point has the task cancelled at once.
  void attach(std::shared_ptr<platform::DownloadTask> task, Continuation<> continuation);
  // The awaiting caller was cancelled: from any thread.
  void cancelByCaller();

  // Nothing to do: sessions never follow a redirect, so the redirect response becomes the final
  // response and fails the acceptance of the finish event.
  void willPerformHttpRedirection(platform::UrlTask& task, const platform::UrlResponse& response,
                                  const Url& newLocation) override;
  void didWriteData(platform::DownloadTask& task, std::int64_t bytesWritten,
                    std::int64_t totalBytesWritten,
                    std::int64_t totalBytesExpectedToWrite) override;
  void didFinishDownloading(platform::DownloadTask& task,
                            const std::filesystem::path& location) override;
  void didComplete(platform::UrlTask& task, std::exception_ptr error) override;

  const std::filesystem::path& destination() const { return destination_; }
  // Once the file reached `destination` by a rename: its digest as it landed (null otherwise).
  std::shared_ptr<platform::DownloadDigest> landedDigest();

 private:
  // Keeps `error` unless a failure was recorded before. Call with `lock_` held.
  void recordLocked(std::exception_ptr error);
  // On the first data of a continued download: a 206 must be the rest of a resource of
  // `maximumBytes` bytes, the archive's size. A server without a validator has nothing else to
  // show that the rest belongs to the bytes on disk; the digest check has the last word.
  bool partialAnswerFits(platform::DownloadTask& task, std::int64_t totalBytesExpectedToWrite);

  const Url expectedURL_;
  const std::filesystem::path destination_;
  const std::int64_t maximumBytes_;
  const bool isResuming_;
  const ProgressCallback progress_;
  const Clock clock_;

  std::mutex lock_;  // guards every field below; never held while calling out
  std::optional<Continuation<>> continuation_;
  std::shared_ptr<platform::DownloadTask> activeTask_;
  bool cancelled_ = false;
  std::exception_ptr abortError_;
  bool finishedMove_ = false;
  std::shared_ptr<platform::DownloadDigest> landedDigest_;
  bool partialAnswerChecked_ = false;
  std::int64_t bytesSinceSample_ = 0;
  double lastSampleTime_;
  double lastEmitTime_;
  std::int64_t lastPercent_ = -1;
  std::optional<double> smoothedSpeed_;
};

}  // namespace corvane
