/*
 * Tries mkdir first and looks at the item only after EEXIST, so a folder another process made
 * meanwhile still counts as success.
 */
#include "platform/files/make_folder.h"

#include <sys/stat.h>

#include <cerrno>

namespace corvane::platform {

int makeFolderIfMissing(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0777) == 0) {
    return 0;
  }
  // Kept because lstat may overwrite errno.
  const int error = errno;
  struct stat status {};
  if (error == EEXIST && ::lstat(folder.c_str(), &status) == 0) {
    return S_ISDIR(status.st_mode) ? 0 : EEXIST;
  }
  return error;
}

}  // namespace corvane::platform
