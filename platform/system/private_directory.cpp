#include "platform/system/private_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/errors.h"

namespace corvane::platform {

std::filesystem::path createPrivateDirectory(const std::filesystem::path& parent,
                                             std::string_view name) {
  const std::filesystem::path directory = parent / std::filesystem::path(name);
  // 0700 as the creation mode means the umask can only take bits away, so the directory is never
  // open to others, not even for a moment; the chmod then restores owner bits a strict umask took.
  if (::mkdir(directory.c_str(), 0700) != 0) {
    throw FileSystemError(errno, true, "create directory", directory);
  }
  if (::chmod(directory.c_str(), 0700) != 0) {
    const int error = errno;
    ::rmdir(directory.c_str());
    throw FileSystemError(error, true, "set the permissions of", directory);
  }
  return directory;
}

}  // namespace corvane::platform
