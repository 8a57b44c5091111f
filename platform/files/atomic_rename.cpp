/*
 * Maps the two modes onto the flags of one renameat2 call and turns a failure into an exception.
 * The first overload resolves relative paths against the working directory, the second against
 * folders already open.
 */
#include "platform/files/atomic_rename.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "foundation/errors.h"

namespace corvane::platform {

void renameAtomically(const std::filesystem::path& from, const std::filesystem::path& to,
                      RenameMode mode) {
  const bool exchange = mode == RenameMode::exchange;
  // The kernel checks the target and renames in one step, so nothing can appear at `to` in
  // between. There is no fallback: a file system that lacks the flag makes the call fail, and that
  // error is thrown.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0) {
    throw FileSystemError(
        errno, true,
        (exchange ? "exchange " : "rename ") + from.string() + (exchange ? " with" : " to"), to);
  }
}

void renameAtomically(int fromFolder, const std::string& fromName, int toFolder,
                      const std::string& toName, RenameMode mode,
                      const std::filesystem::path& shownFrom,
                      const std::filesystem::path& shownTo) {
  const bool exchange = mode == RenameMode::exchange;
  if (::renameat2(fromFolder, fromName.c_str(), toFolder, toName.c_str(),
                  exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0) {
    throw FileSystemError(
        errno, true,
        (exchange ? "exchange " : "rename ") + shownFrom.string() + (exchange ? " with" : " to"),
        shownTo);
  }
}

}  // namespace corvane::platform
