/*
 * Passes the code, description and resume data to the base error and keeps the failed call's error
 * number, which tells whether disk space or quota ran out.
 */
#include "platform/url/download_file_error.h"

#include <cerrno>
#include <utility>

namespace corvane::platform {

DownloadFileError::DownloadFileError(UrlErrorCode code, int errorNumber,
                                     const std::string& description,
                                     std::shared_ptr<ResumeData> resumeData)
    : UrlLoadingError(code, description, std::move(resumeData)), errorNumber_(errorNumber) {}

bool DownloadFileError::isOutOfSpace() const noexcept {
  return errorNumber_ == ENOSPC || errorNumber_ == EDQUOT;
}

}  // namespace corvane::platform
