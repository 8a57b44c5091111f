/*
 * Files a transfer's failure under urlLoadingDomain, with the code stored as a plain long that
 * urlCode() casts back.
 */
#include "platform/url/url_loading_error.h"

namespace corvane::platform {

UrlLoadingError::UrlLoadingError(UrlErrorCode code, const std::string& description,
                                 std::shared_ptr<ResumeData> resumeData)
    : PlatformError(urlLoadingDomain, static_cast<long>(code), description),
      resumeData_(std::move(resumeData)) {}

}  // namespace corvane::platform
