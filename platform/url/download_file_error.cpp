/*
 * Passes code, description and resume data on to UrlLoadingError and keeps the errno for later
 * classification.
 */
#include "platform/url/download_file_error.h"

#include <utility>

#include "foundation/out_of_space.h"

namespace corvane::platform {

DownloadFileError::DownloadFileError(UrlErrorCode code, int errorNumber,
                                     const std::string& description,
                                     std::shared_ptr<ResumeData> resumeData)
    : UrlLoadingError(code, description, std::move(resumeData)), errorNumber_(errorNumber) {}

bool DownloadFileError::isOutOfSpace() const noexcept {
  // Without the qualifier the name would find this member, which takes no argument.
  return corvane::isOutOfSpace(errorNumber_);
}

}  // namespace corvane::platform
