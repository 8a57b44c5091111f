// The opaque token that lets a failed download continue: the request it made, the server's
// validator (if it sent one), the resource's length, the parts of the resource already in the
// partial file, and that file on disk (never in memory). A download over several connections
// leaves parts with gaps between them; a continued one asks only for the gaps. The token owns
// the file; dropping it deletes the file, and a task made from it takes the file over, so it
// serves once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/url/byte_extents.h"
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
  // The file holds the bytes of `completed`, which need not start at the first byte. With
  // `oneConnection` the server refused a second connection or a range: the continuation asks
  // for what is missing on one connection.
  ResumeData(UrlRequest request, std::string validator, std::int64_t resourceLength,
             DownloadFolder folder, ByteExtents completed, bool oneConnection);
  ResumeData(const ResumeData&) = delete;
  ResumeData& operator=(const ResumeData&) = delete;

  const UrlRequest& request() const { return request_; }
  const std::string& validator() const { return validator_; }
  std::int64_t resourceLength() const { return resourceLength_; }
  // The complete first bytes: the whole of what the file holds, unless `completed` has gaps.
  std::int64_t byteCount() const { return completed_.prefix(); }
  const ByteExtents& completed() const { return completed_; }
  bool oneConnection() const { return oneConnection_; }
  // The partial file while the token still holds it; empty once a task has taken it.
  std::filesystem::path partialFile() const;

  // For a task that continues the download: the folder, once; nothing on later calls.
  std::optional<DownloadFolder> takeFolder();

 private:
  const UrlRequest request_;
  const std::string validator_;
  const std::int64_t resourceLength_;
  const ByteExtents completed_;
  const bool oneConnection_;
  mutable std::mutex mutex_;
  std::optional<DownloadFolder> folder_;
};

}  // namespace corvane::platform
