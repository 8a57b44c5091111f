// Errors of the URL-loading layer: its codes (the values of the platform this installer was
// designed on) and the error of a transfer that failed, with the resume data it may leave.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/errors.h"

namespace corvane::platform {

class ResumeData;

inline constexpr std::string_view urlLoadingDomain = "url-loading";

// Codes of the URL-loading domain (the values of the platform this installer was designed on).
enum class UrlErrorCode : long {
  unknown = -1,
  cancelled = -999,
  badURL = -1000,
  timedOut = -1001,
  unsupportedURL = -1002,
  cannotFindHost = -1003,
  cannotConnectToHost = -1004,
  networkConnectionLost = -1005,
  badServerResponse = -1011,
  resourceUnavailable = -1008,
  cannotDecodeRawData = -1015,
  secureConnectionFailed = -1200,
  serverCertificateUntrusted = -1202,
  cannotCreateFile = -3000,
  cannotWriteToFile = -3003,
};

// A transfer that failed. When it had written bytes that can be continued, it carries the opaque
// resume data of the URL loading layer.
class UrlLoadingError : public PlatformError {
 public:
  UrlLoadingError(UrlErrorCode code, const std::string& description,
                  std::shared_ptr<ResumeData> resumeData = nullptr);
  UrlErrorCode urlCode() const noexcept { return static_cast<UrlErrorCode>(code()); }
  const std::shared_ptr<ResumeData>& resumeData() const noexcept { return resumeData_; }

 private:
  std::shared_ptr<ResumeData> resumeData_;
};

}  // namespace corvane::platform
