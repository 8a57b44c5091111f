#include "engine/placement/placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "engine/app_identifier.h"
#include "engine/errno_policy.h"
#include "foundation/errors.h"
#include "platform/bundle/bundle.h"
#include "platform/files/atomic_rename.h"
#include "platform/files/durability.h"
#include "platform/files/unique_fd.h"

namespace corvane {

AppPlacement::AppPlacement(std::filesystem::path stagedApp, std::filesystem::path destination)
    : stagedApp_(std::move(stagedApp)), destination_(std::move(destination)) {
  platform::ResourceValues values;
  try {
    values = platform::readResourceValues(destination_);  // the final link is not followed
  } catch (const FileSystemError& error) {
    if (error.errorNumber() == ENOENT) {
      replacingExistingApp_ = false;
      return;
    }
    throwFailure(InstallerFailure::permissionDenied,
                 std::string("inspecting the destination: ") + error.what());
  }
  // Only the desktop application itself is ever moved aside; whatever else the user keeps under
  // that name stays untouched.
  if (!values.isDirectory.value_or(false) || values.isSymbolicLink.value_or(true)) {
    throwFailure(InstallerFailure::permissionDenied,
                 destination_.string() + " is not a folder of the desktop app");
  }
  const auto bundle = platform::Bundle::open(destination_);
  if (!bundle || bundle->bundleIdentifier() != desktopAppIdentifier) {
    throwFailure(InstallerFailure::permissionDenied,
                 destination_.string() + " holds another application");
  }
  replacingExistingApp_ = true;
}

namespace {

platform::RenameMode renameMode(bool swap) {
  return swap ? platform::RenameMode::exchange : platform::RenameMode::exclusive;
}

}  // namespace

void AppPlacement::useFolders(int stagingFolder, int applicationsFolder) {
  stagingFolder_ = stagingFolder;
  applicationsFolder_ = applicationsFolder;
}

// Every file and folder written so far on the staged app's volume: the whole unpacked app, in
// one pass.
void AppPlacement::flushVolume() const {
  if (stagingFolder_ >= 0) {
    platform::flushFileSystem(stagingFolder_, stagedApp_);
    return;
  }
  const platform::UniqueFd fd(
      ::open(stagedApp_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    throw FileSystemError(errno, true, "flush", stagedApp_);
  }
  platform::flushFileSystem(fd.get(), stagedApp_);
}

// The entries of both folders a rename changed.
void AppPlacement::flushFolders() const {
  if (stagingFolder_ >= 0 && applicationsFolder_ >= 0) {
    platform::flushToDisk(applicationsFolder_, destination_.parent_path());
    platform::flushToDisk(stagingFolder_, stagedApp_.parent_path());
    return;
  }
  platform::flushToDisk(destination_.parent_path());
  platform::flushToDisk(stagedApp_.parent_path());
}

// The placing rename, or (`back`) the one that undoes it.
void AppPlacement::renameItems(bool back) const {
  const platform::RenameMode mode = renameMode(replacingExistingApp_);
  const std::filesystem::path& from = back ? destination_ : stagedApp_;
  const std::filesystem::path& to = back ? stagedApp_ : destination_;
  if (stagingFolder_ >= 0 && applicationsFolder_ >= 0) {
    const int fromFolder = back ? applicationsFolder_ : stagingFolder_;
    const int toFolder = back ? stagingFolder_ : applicationsFolder_;
    platform::renameAtomically(fromFolder, from.filename().string(), toFolder,
                               to.filename().string(), mode, from, to);
    return;
  }
  platform::renameAtomically(from, to, mode);
}

void AppPlacement::apply() const {
  // The app's data goes to disk before a name points at it: otherwise a power cut soon after
  // could leave an installed copy whose files are all empty, with the old one already replaced.
  flushVolume();
  rename(false);
  applied_ = true;
  // Only once the exchange itself is on disk may anyone remove the copy it replaced.
  try {
    flushFolders();
  } catch (const FileSystemError&) {
    // Not known to last: put everything back rather than build on it.
    try {
      renameItems(true);
      applied_ = false;
      flushFolders();
    } catch (const FileSystemError&) {
      // The flush's error is the one to report; the undo was the best that could be done.
    }
    throw;
  }
}

void AppPlacement::rollback() const {
  rename(true);
  applied_ = false;
  flushFolders();
}

InstallerFailure AppPlacement::renameFailure(int errorNumber) {
  return placementFailure(errorNumber).failure;
}

// The folder moved by an exchange that this user may not write (a move updates its ".."): the
// installed copy of another user's, say. Nothing when both may be moved.
std::optional<std::string> AppPlacement::refusingItem() const {
  if (!replacingExistingApp_) {
    return std::nullopt;
  }
  const int folder = applicationsFolder_ >= 0 ? applicationsFolder_ : AT_FDCWD;
  const std::string name =
      applicationsFolder_ >= 0 ? destination_.filename().string() : destination_.string();
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(status.st_mode) || ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) == 0) {
    return std::nullopt;
  }
  return "the installed app " + destination_.string() + " refuses it: it belongs to user " +
         std::to_string(status.st_uid) + " and this user may not write it";
}

void AppPlacement::rename(bool back) const {
  try {
    renameItems(back);
  } catch (const FileSystemError& error) {
    const ErrnoRow row = placementFailure(error.errorNumber());
    std::string rule(row.rule);
    if (error.errorNumber() == EACCES || error.errorNumber() == EPERM) {
      rule = refusingItem().value_or(rule);
    }
    throwFailure(row.failure, std::string(error.what()) + " (" + rule + ")");
  }
}

}  // namespace corvane
