#include "engine/placement/placement.h"

#include <fcntl.h>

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

// Every file and folder written so far on the volume of `item`: the whole unpacked app, in one
// pass.
void flushVolumeOf(const std::filesystem::path& item) {
  const platform::UniqueFd fd(
      ::open(item.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    throw FileSystemError(errno, true, "flush", item);
  }
  platform::flushFileSystem(fd.get(), item);
}

// The entries of both folders a rename changed.
void flushFolders(const std::filesystem::path& first, const std::filesystem::path& second) {
  platform::flushToDisk(first.parent_path());
  platform::flushToDisk(second.parent_path());
}

platform::RenameMode renameMode(bool swap) {
  return swap ? platform::RenameMode::exchange : platform::RenameMode::exclusive;
}

}  // namespace

void AppPlacement::apply() const {
  // The app's data goes to disk before a name points at it: otherwise a power cut soon after
  // could leave an installed copy whose files are all empty, with the old one already replaced.
  flushVolumeOf(stagedApp_);
  rename(stagedApp_, destination_, replacingExistingApp_);
  applied_ = true;
  // Only once the exchange itself is on disk may anyone remove the copy it replaced.
  try {
    flushFolders(destination_, stagedApp_);
  } catch (const FileSystemError&) {
    // Not known to last: put everything back rather than build on it.
    try {
      platform::renameAtomically(destination_, stagedApp_, renameMode(replacingExistingApp_));
      applied_ = false;
      flushFolders(destination_, stagedApp_);
    } catch (const FileSystemError&) {
      // The flush's error is the one to report; the undo was the best that could be done.
    }
    throw;
  }
}

void AppPlacement::rollback() const {
  rename(destination_, stagedApp_, replacingExistingApp_);
  applied_ = false;
  flushFolders(destination_, stagedApp_);
}

InstallerFailure AppPlacement::renameFailure(int errorNumber) {
  return placementFailure(errorNumber).failure;
}

void AppPlacement::rename(const std::filesystem::path& from, const std::filesystem::path& to,
                          bool swap) {
  try {
    platform::renameAtomically(from, to, renameMode(swap));
  } catch (const FileSystemError& error) {
    const ErrnoRow row = placementFailure(error.errorNumber());
    throwFailure(row.failure, std::string(error.what()) + " (" + std::string(row.rule) + ")");
  }
}

}  // namespace corvane
