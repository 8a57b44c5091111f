// The opaque token that lets a failed download continue: the request it made, the server's
// validator (if it sent one), the resource's length and the partial file on disk (never in
// memory). The token owns the file; dropping it
// deletes the file, and a task made from it takes the file over, so it serves once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/url/download_folder.h"
#include "platform/url/url_request.h"

namespace corvane::platform {

class ResumeData {
 public:
  // `validator` is a strong ETag or a Last-Modified date, as sent in If-Range, or empty when the
  // server sent neither; `resourceLength` is the whole resource's length as the server declared
  // it, -1 when it did not. The folder's file holds the first `byteCount` bytes of the resource.
  ResumeData(UrlRequest request, std::string validator, std::int64_t resourceLength,
             DownloadFolder folder, std::int64_t byteCount);
  ResumeData(const ResumeData&) = delete;
  ResumeData& operator=(const ResumeData&) = delete;

  const UrlRequest& request() const { return request_; }
  const std::string& validator() const { return validator_; }
  std::int64_t resourceLength() const { return resourceLength_; }
  std::int64_t byteCount() const { return byteCount_; }
  // The partial file while the token still holds it; empty once a task has taken it.
  std::filesystem::path partialFile() const;

  // For a task that continues the download: the folder, once; nothing on later calls.
  std::optional<DownloadFolder> takeFolder();

 private:
  const UrlRequest request_;
  const std::string validator_;
  const std::int64_t resourceLength_;
  const std::int64_t byteCount_;
  mutable std::mutex mutex_;
  std::optional<DownloadFolder> folder_;
};

}  // namespace corvane::platform
