/*
 * Turns the callbacks of one download task into a single outcome for the caller waiting on the
 * continuation. attach stores the task and starts it, didWriteData checks sizes and reports
 * progress, didFinishDownloading checks the response and moves the file, and didComplete wakes the
 * caller. What they share is guarded by lock_, which is released before the task is resumed or
 * cancelled and before the progress callback or the continuation is called. The first failure
 * recorded on the way is the one the caller gets.
 */
#include "download/transfer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/files/move_into_place.h"

namespace corvane {
namespace {

constexpr double sampleInterval = 0.5;   // seconds between speed samples, at least
constexpr double repeatInterval = 0.5;   // seconds before an unchanged percent is reported again
constexpr double newSampleWeight = 0.6;  // of the instantaneous speed in the smoothed one

std::exception_ptr failedError(std::string reason) {
  return std::make_exception_ptr(
      InstallerFailureError(InstallerFailure::failed, std::move(reason)));
}

// Why the final response of a download is not the one expected, or nothing when it is.
std::optional<std::string> refusalOf(const std::optional<platform::UrlResponse>& response,
                                     const Url& expected, bool isResuming) {
  const std::string address = expected.absoluteString();
  if (!response) {
    return "the request to " + address + " ended without a response";
  }
  if (!response->isHttp) {
    return "the answer to " + address + " is not HTTP";
  }
  // The answer must come from the very address asked for, so a 200 from elsewhere is refused too.
  if (!response->url || *response->url != expected) {
    return "the answer to " + address + " came from " +
           (response->url ? response->url->absoluteString() : std::string("an unknown address"));
  }
  // A server may answer a resumed request with 200 and the whole file, so both are accepted then;
  // a 206 to a fresh request would be only a part.
  if (response->statusCode == 200 || (isResuming && response->statusCode == 206)) {
    return std::nullopt;
  }
  return "the archive request to " + address + " was answered with status " +
         std::to_string(response->statusCode);
}

}  // namespace

double DownloadSessionTransfer::systemUptime() {
  // The steady clock does not jump when the system time is set, which would spoil the speeds and
  // intervals.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The time members are initialised from clock_ and from each other, so the class must declare
// clock_ first, then lastSampleTime_, then lastEmitTime_. The first speed sample counts from here
// and so includes the wait for the first byte.
DownloadSessionTransfer::DownloadSessionTransfer(Url expectedURL, std::filesystem::path destination,
                                                 std::int64_t maximumBytes, bool isResuming,
                                                 ProgressCallback progress, Clock clock)
    : expectedURL_(std::move(expectedURL)),
      destination_(std::move(destination)),
      maximumBytes_(maximumBytes),
      isResuming_(isResuming),
      progress_(std::move(progress)),
      clock_(std::move(clock)),
      lastSampleTime_(clock_()),
      lastEmitTime_(lastSampleTime_) {}

void DownloadSessionTransfer::attach(std::shared_ptr<platform::DownloadTask> task,
                                     Continuation<> continuation) {
  bool cancelled = false;
  {
    std::lock_guard lock(lock_);
    activeTask_ = task;
    continuation_ = std::move(continuation);
    // A cancel that came before the task was stored found nothing to cancel and left only its
    // flag. Reading the flag in the same locked block that stores the task means a cancel is
    // either seen here or finds the task itself.
    cancelled = cancelled_;
  }
  task->resume();
  if (cancelled) {
    task->cancel();
  }
}

void DownloadSessionTransfer::cancelByCaller() {
  std::shared_ptr<platform::DownloadTask> task;
  {
    std::lock_guard lock(lock_);
    cancelled_ = true;
    task = activeTask_;
  }
  if (task) {
    task->cancel();
  }
}

void DownloadSessionTransfer::willPerformHttpRedirection(platform::UrlTask& /*task*/,
                                                         const platform::UrlResponse& response,
                                                         const Url& newLocation) {
  // The redirect response becomes the final response and is refused by its status; this keeps
  // where it pointed, which that status alone does not say.
  std::lock_guard lock(lock_);
  // Recorded before the refusal by status, so this more telling message is the one that stays.
  recordLocked(failedError("redirect to " + newLocation.absoluteString() + " refused (status " +
                           std::to_string(response.statusCode) + " from " +
                           expectedURL_.absoluteString() + ")"));
}

void DownloadSessionTransfer::didWriteData(platform::DownloadTask& task, std::int64_t bytesWritten,
                                           std::int64_t totalBytesWritten,
                                           std::int64_t totalBytesExpectedToWrite) {
  // A resumed answer is checked before its bytes count as progress. With 1000 bytes expected, a
  // 206 that continues at byte 400 of a 1200-byte resource is refused, as its bytes would be
  // joined to the start of a different file.
  if (isResuming_ && !partialAnswerFits(task, totalBytesExpectedToWrite)) {
    std::unique_lock lock(lock_);
    recordLocked(
        failedError("a 206 from " + expectedURL_.absoluteString() + " continuing at byte " +
                    std::to_string(totalBytesWritten - bytesWritten) +
                    " belongs to a resource of " + std::to_string(totalBytesExpectedToWrite) +
                    " bytes where " + std::to_string(maximumBytes_) + " were asked for"));
    lock.unlock();
    task.cancel();
    return;
  }
  std::unique_lock lock(lock_);
  // Stops an oversized answer while it is arriving, without waiting for its end. Exactly
  // maximumBytes_ is still allowed.
  if (totalBytesWritten > maximumBytes_) {
    recordLocked(failedError("the server sent more than the expected " +
                             std::to_string(maximumBytes_) + " bytes from " +
                             expectedURL_.absoluteString()));
    lock.unlock();
    task.cancel();
    return;
  }
  if (bytesWritten > 0) {
    bytesSinceSample_ += bytesWritten;
  }
  const double now = clock_();

  const double elapsed = now - lastSampleTime_;
  // Without new bytes the sample time stays put, so the next sample spans the pause and shows the
  // lower speed.
  if (elapsed >= sampleInterval && bytesSinceSample_ > 0) {
    const double instantaneous = static_cast<double>(bytesSinceSample_) / elapsed;
    // The first sample stands as it is, later ones are blended: after a smoothed 10 MB/s, a sample
    // of 20 gives 0.6 * 20 + 0.4 * 10 = 16.
    smoothedSpeed_ = smoothedSpeed_
                         ? newSampleWeight * instantaneous + (1 - newSampleWeight) * *smoothedSpeed_
                         : instantaneous;
    bytesSinceSample_ = 0;
    lastSampleTime_ = now;
  }

  std::int64_t percent = 0;
  // The server's total comes first, then the expected size; with neither the percent stays 0.
  const std::int64_t denominator = totalBytesExpectedToWrite > 0 ? totalBytesExpectedToWrite
                                   : maximumBytes_ > 0           ? maximumBytes_
                                                                 : 0;
  if (denominator > 0) {
    const double share = static_cast<double>(totalBytesWritten) / static_cast<double>(denominator);
    // Rounds down, so 999 of 1000 bytes is still 99. The clamp covers a server total smaller than
    // what has arrived.
    percent = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::trunc(share * 100)), 0, 100);
  }

  // An unchanged percent is reported again only to refresh the speed: a speed must be known and
  // half a second must have passed since the last report.
  if (percent == lastPercent_ && !(smoothedSpeed_ && now - lastEmitTime_ >= repeatInterval)) {
    return;
  }
  lastPercent_ = percent;
  lastEmitTime_ = now;
  // Copied while locked, because the callback runs after the unlock.
  const std::optional<double> speed = smoothedSpeed_;
  lock.unlock();
  if (progress_) {
    progress_(InstallerProgress::downloading(percent, speed));
  }
}

// Checks the first data callback of a resumed transfer and answers true from then on. A mismatch
// is not forgotten by that, since the caller has recorded it as the failure.
bool DownloadSessionTransfer::partialAnswerFits(platform::DownloadTask& task,
                                                std::int64_t totalBytesExpectedToWrite) {
  {
    std::lock_guard lock(lock_);
    if (partialAnswerChecked_) {
      return true;
    }
    partialAnswerChecked_ = true;
  }
  const std::optional<platform::UrlResponse> response = task.response();
  // A 200 passes here because it starts the file over. A 206 whose total is unknown does not equal
  // maximumBytes_ and is refused.
  return !(response && response->statusCode == 206) || totalBytesExpectedToWrite == maximumBytes_;
}

void DownloadSessionTransfer::didFinishDownloading(platform::DownloadTask& task,
                                                   const std::filesystem::path& location) {
  // Refused before the move, so the body of an error page never takes the destination's place.
  if (std::optional<std::string> refusal = refusalOf(task.response(), expectedURL_, isResuming_)) {
    std::lock_guard lock(lock_);
    recordLocked(failedError(std::move(*refusal)));
    return;
  }
  bool renamed = false;
  try {
    renamed = platform::moveIntoPlace(location, destination_);
  } catch (const FileSystemError&) {
    std::lock_guard lock(lock_);
    // The original exception is kept, so the caller can still tell a file system error from a
    // failed transfer.
    recordLocked(std::current_exception());
    return;
  }
  std::lock_guard lock(lock_);
  // Without this flag didComplete treats an end without an error as a failure.
  finishedMove_ = true;
  // The digest was taken of the file that now is the destination; a copy is another file.
  if (renamed) {
    landedDigest_ = task.landedDigest();
  }
}

std::shared_ptr<platform::DownloadDigest> DownloadSessionTransfer::landedDigest() {
  std::lock_guard lock(lock_);
  return landedDigest_;
}

// Takes the continuation and the task out under the lock and wakes the caller after it, so a
// second call finds no continuation and does nothing.
void DownloadSessionTransfer::didComplete(platform::UrlTask& /*task*/, std::exception_ptr error) {
  std::optional<Continuation<>> continuation;
  std::shared_ptr<platform::DownloadTask> finishedTask;  // released after unlocking
  std::exception_ptr result;
  {
    std::lock_guard lock(lock_);
    continuation = std::move(continuation_);
    // Moving out of an optional leaves it holding a moved-from value; the reset makes it empty.
    continuation_.reset();
    finishedTask = std::move(activeTask_);
    activeTask_.reset();
    // A recorded failure comes before the session's own error. When didWriteData cancels an
    // oversized download, the caller learns about the size and not merely that the task was
    // cancelled.
    if (abortError_) {
      result = abortError_;
    } else if (error) {
      result = std::move(error);  // handed on, not kept
    } else if (!finishedMove_) {
      result = failedError("the transfer of " + expectedURL_.absoluteString() +
                           " ended without a downloaded file");
    }
  }
  if (!continuation) {
    return;  // no caller was attached
  }
  if (result) {
    continuation->resumeThrowing(std::move(result));
  } else {
    continuation->resume();
  }
}

// The caller must hold lock_. Later errors are dropped, as they are often just consequences of the
// first.
void DownloadSessionTransfer::recordLocked(std::exception_ptr error) {
  if (!abortError_) {
    abortError_ = std::move(error);
  }
}

}  // namespace corvane
