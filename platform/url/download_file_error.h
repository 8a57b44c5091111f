// A download whose file could not be made or written. It stays a URL-loading error (a write
// failure on the way is the transfer's failure, and may carry resume data), and keeps the error
// number of the failed call, so that a full disk can be told from other failures.
#pragma once

#include <memory>
#include <string>

#include "platform/url/url_loading_error.h"

namespace corvane::platform {

class DownloadFileError : public UrlLoadingError {
 public:
  // `code` is `cannotCreateFile` or `cannotWriteToFile`; `errorNumber` the errno of the call.
  DownloadFileError(UrlErrorCode code, int errorNumber, const std::string& description,
                    std::shared_ptr<ResumeData> resumeData = nullptr);
  int errorNumber() const noexcept { return errorNumber_; }
  // ENOSPC or EDQUOT: the volume, or the user's share of it, is full.
  bool isOutOfSpace() const noexcept;

 private:
  int errorNumber_;
};

}  // namespace corvane::platform
