// The installation lock: an exclusive, non-blocking advisory lock on a lock file in the
// applications folder that only the folder's owner can open. It keeps two installations apart, in
// this process and across processes, and no other user who can merely read the folder can take it
// first.
#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files/unique_fd.h"

namespace corvane::platform {

struct LockFileOpening {
  UniqueFd file;          // empty when it could not be opened or was refused
  int errorNumber = 0;    // the failing call's errno; 0 when what is there was refused
  std::string problem;    // why not, naming the folder or the file
  bool atFolder = false;  // the folder itself could not be opened, examined, or does not serve
  // What another user had planted under the name in a shared folder and was removed; empty when
  // nothing was.
  std::string cleared;
};

// Opens the file `name` in `folder`, never through a link, and makes it when missing: a regular
// file of mode 0600 owned by the folder's owner (a run as root that makes it hands it over with
// fchown). A file of another owner, or anything but a regular file, is refused; in a folder that
// others may write (a shared, sticky one), such an item is another user's plant, and it is
// removed (a folder moved aside) and the file made again, or the run refused naming its owner
// when it cannot go. The folder itself is opened without following a link as its last
// component. A folder that everyone may write and that is not sticky is refused, as is a run by
// anyone but the folder's owner or root; such runs make nothing.
LockFileOpening openLockFile(const std::filesystem::path& folder, std::string_view name);

// Opens a private folder (one only its owner can open, such as a working directory) for locking:
// read-only, as a directory, refusing a link as the last component, closed on exec. Empty (errno
// set) when it cannot.
UniqueFd openFolderForLocking(const std::filesystem::path& folder);

// What taking a lock without waiting came to: the errno of the call, 0 once the lock is taken,
// EWOULDBLOCK while another open file holds it, any other when the call failed (ENOLCK on a
// network file system that keeps no locks, say).
struct LockResult {
  int errorNumber = 0;
  bool taken() const { return errorNumber == 0; }
  bool heldElsewhere() const { return errorNumber == EWOULDBLOCK; }
};

// Takes the exclusive lock without waiting. Closing the descriptor releases the lock.
LockResult lockExclusiveWithoutWaiting(const UniqueFd& file);

// The same, for callers to whom a lock that cannot be taken, for whatever reason, means the same
// as one that is held: false then.
bool tryLockExclusive(const UniqueFd& file);

}  // namespace corvane::platform
