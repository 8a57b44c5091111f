/*
 * Makes a uniquely named folder and ties its life to one owner: moving hands the path over, and
 * destruction or assignment deletes the folder held until then. An empty path means that nothing
 * is owned.
 */
#include "platform/url/download_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "foundation/errors.h"
#include "platform/url/download_file_error.h"

namespace corvane::platform {

DownloadFolder DownloadFolder::create(const std::filesystem::path& parent) {
  std::string pattern = (parent / ".corvane-download-XXXXXX").string();
  // mkdtemp makes the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) {
    // Saved at once, since building the message may change errno.
    const int errorNumber = errno;
    throw DownloadFileError(UrlErrorCode::cannotCreateFile, errorNumber,
                            "cannot create a download folder in " + parent.string() + ": " +
                                std::strerror(errorNumber));
  }
  // mkdtemp has replaced the X's in place, so `pattern` now holds the real name.
  return DownloadFolder(std::filesystem::path(pattern));
}

// The source is left with an empty path, so its destructor deletes nothing.
DownloadFolder::DownloadFolder(DownloadFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

DownloadFolder& DownloadFolder::operator=(DownloadFolder&& other) noexcept {
  if (this != &other) {
    // The old folder goes first; once `path_` is overwritten, nothing would remember it.
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

DownloadFolder::~DownloadFolder() {
  remove();
}

void DownloadFolder::remove() noexcept {
  if (path_.empty()) {
    return;
  }
  // Nothing can be done about a folder that will not go; it is in the temporary directory.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace corvane::platform
