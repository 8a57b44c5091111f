/*
 * Keeps the description of an interrupted download constant and lets only the folder change, under
 * a mutex, so that partialFile() and takeFolder() can be called from different threads.
 */
#include "platform/url/resume_data.h"

namespace corvane::platform {

// The byte count becomes a single extent from the start: 500 gives {{0, 500}}, with no gaps before
// it.
ResumeData::ResumeData(UrlRequest request, std::string validator, std::int64_t resourceLength,
                       DownloadFolder folder, std::int64_t byteCount)
    : ResumeData(std::move(request), std::move(validator), resourceLength, std::move(folder),
                 ByteExtents({{0, byteCount}}), false) {}

ResumeData::ResumeData(UrlRequest request, std::string validator, std::int64_t resourceLength,
                       DownloadFolder folder, ByteExtents completed, bool oneConnection)
    : request_(std::move(request)),
      validator_(std::move(validator)),
      resourceLength_(resourceLength),
      completed_(std::move(completed)),
      oneConnection_(oneConnection),
      folder_(std::move(folder)) {}

std::filesystem::path ResumeData::partialFile() const {
  std::lock_guard lock(mutex_);
  return folder_ ? folder_->file() : std::filesystem::path();
}

std::optional<DownloadFolder> ResumeData::takeFolder() {
  std::lock_guard lock(mutex_);
  std::optional<DownloadFolder> taken = std::move(folder_);
  // A moved-from optional still counts as engaged, so without this reset a second call would hand
  // out an emptied folder.
  folder_.reset();
  return taken;
}

}  // namespace corvane::platform
