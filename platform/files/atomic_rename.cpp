#include "platform/files/atomic_rename.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace corvane::platform {

int renameAtomically(const std::filesystem::path& from, const std::filesystem::path& to,
                     RenameMode mode) {
  const unsigned int flags = mode == RenameMode::exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) {
    return 0;
  }
  return errno;
}

int renameAtomically(int fromFolder, const std::string& fromName, int toFolder,
                     const std::string& toName, RenameMode mode) {
  const unsigned int flags = mode == RenameMode::exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE;
  if (::renameat2(fromFolder, fromName.c_str(), toFolder, toName.c_str(), flags) == 0) {
    return 0;
  }
  return errno;
}

}  // namespace corvane::platform
