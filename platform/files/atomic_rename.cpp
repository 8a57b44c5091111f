#include "platform/files/atomic_rename.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "foundation/errors.h"

namespace corvane::platform {

void renameAtomically(const std::filesystem::path& from, const std::filesystem::path& to,
                      RenameMode mode) {
  const bool exchange = mode == RenameMode::exchange;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0) {
    throw FileSystemError(
        errno, true,
        (exchange ? "exchange " : "rename ") + from.string() + (exchange ? " with" : " to"), to);
  }
}

}  // namespace corvane::platform
