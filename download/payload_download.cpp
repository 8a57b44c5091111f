#include "download/payload_download.h"

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "download/transfer.h"
#include "foundation/cancellation.h"
#include "foundation/continuation.h"
#include "foundation/error_dispatch.h"
#include "foundation/errors.h"
#include "platform/url/download_file_error.h"
#include "platform/url/url_loading_error.h"
#include "platform/url/url_session.h"

namespace corvane {
namespace {

constexpr int attempts = 3;

// The resume data a failed attempt leaves for the next, if the error is the URL-loading layer's.
std::shared_ptr<platform::ResumeData> resumeDataOf(const std::exception_ptr& error) {
  return dispatchError(
      error, [](const platform::UrlLoadingError& urlError) { return urlError.resumeData(); },
      // Other domains (file system, installer failures) cannot be continued.
      [] { return std::shared_ptr<platform::ResumeData>(); });
}

// A full disk stays full for the seconds of a pause: trying again only fails again, later.
bool isOutOfSpace(const std::exception_ptr& error) {
  return dispatchError(
      error, [](const platform::DownloadFileError& fileError) { return fileError.isOutOfSpace(); },
      [] { return false; });
}

}  // namespace

std::shared_ptr<platform::DownloadDigest> downloadFile(
    const Url& from, const std::filesystem::path& to, std::int64_t expectedBytes,
    std::shared_ptr<platform::ResumeData> resuming,
    const platform::SessionConfiguration& configuration, ProgressCallback progress,
    std::stop_token cancellation) {
  auto transfer = std::make_shared<DownloadSessionTransfer>(
      from, to, expectedBytes, resuming != nullptr, std::move(progress));
  platform::UrlSession session(configuration, transfer);
  Continuation<> continuation;
  std::exception_ptr failure;
  {
    std::stop_callback onCancel(cancellation, [&transfer] { transfer->cancelByCaller(); });
    std::shared_ptr<platform::DownloadTask> task;
    if (resuming) {
      task = session.downloadTask(resuming);  // the stored request, headers and all
    } else {
      platform::UrlRequest request(from);
      request.cachePolicy = platform::CachePolicy::useProtocolCachePolicy;
      request.timeoutInterval = std::chrono::seconds(60);
      request.setValue("identity", "Accept-Encoding");
      task = session.downloadTask(request);
    }
    transfer->attach(std::move(task), continuation);
    try {
      continuation.wait();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  session.invalidateAndCancel();
  if (failure) {
    std::rethrow_exception(failure);
  }
  return transfer->landedDigest();
}

std::shared_ptr<platform::DownloadDigest> downloadPayload(
    const InstallerManifest& manifest, const std::filesystem::path& to,
    const platform::SessionConfiguration& configuration, const ProgressCallback& progress,
    std::stop_token cancellation, std::shared_ptr<platform::ResumeData>& resumeData,
    std::string* firstTryCause) {
  checkCancellation(cancellation);
  std::string firstCause;
  for (int attempt = 1;; ++attempt) {
    if (progress) {
      progress(InstallerProgress::downloading());
    }
    std::shared_ptr<platform::ResumeData> resuming = std::exchange(resumeData, nullptr);
    try {
      return downloadFile(manifest.url, to, manifest.sizeBytes, std::move(resuming), configuration,
                          progress, cancellation);
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      // A cancelled caller gets the cancellation, whatever the transfer said; its resume data
      // goes with the error.
      checkCancellation(cancellation);
      resumeData = resumeDataOf(error);
      if (attempt == 1) {
        firstCause = describeCause(error);
      } else if (firstTryCause != nullptr) {
        *firstTryCause = firstCause;
      }
      if (attempt == attempts || isOutOfSpace(error)) {
        throw;
      }
    }
    // A cancellation during the pause keeps the resume data for a later run.
    cancellableSleep(std::chrono::seconds(attempt), cancellation);
    checkCancellation(cancellation);
  }
}

}  // namespace corvane
