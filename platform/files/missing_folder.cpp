#include "platform/files/missing_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/errors.h"
#include "platform/files/ownership.h"
#include "platform/files/unique_fd.h"

namespace corvane::platform {

bool makeFolderIfMissing(const std::filesystem::path& folder, mode_t mode) {
  if (::mkdir(folder.c_str(), mode) != 0) {
    if (errno == EEXIST) {
      return false;
    }
    throw FileSystemError(errno, true, "create directory", folder);
  }
  // The umask may have taken bits the folder needs (a 0755 folder others' desktops list); the
  // folder just made is set through a descriptor, so that a link put in its place is not followed.
  const UniqueFd made(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!made || ::fchmod(made.get(), mode) != 0) {
    throw FileSystemError(errno, true, "set the permissions of", folder);
  }
  // Made by root in another user's folder: that user's, like the folder it is in.
  if (const auto owner = ownershipFor(folder.parent_path())) {
    giveTo(made.get(), *owner, folder);
  }
  return true;
}

void makeFolderTreeIfMissing(const std::filesystem::path& folder, mode_t mode) {
  std::filesystem::path partial;
  for (const std::filesystem::path& component : folder.lexically_normal()) {
    if (component.empty()) {
      continue;  // the trailing separator of "a/b/"
    }
    partial /= component;
    if (partial != partial.root_path()) {
      makeFolderIfMissing(partial, mode);
    }
  }
}

}  // namespace corvane::platform
