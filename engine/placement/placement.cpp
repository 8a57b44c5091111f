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

[[noreturn]] void flushFailed(int errorNumber, const std::filesystem::path& path) {
  throw FileSystemError(errorNumber, true, "flush", path);
}

// Every file and folder written so far on the volume of `item`: the whole unpacked app, in one
// pass.
void flushVolumeOf(const std::filesystem::path& item) {
  const platform::UniqueFd fd(
      ::open(item.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    flushFailed(errno, item);
  }
  if (const int error = platform::flushFileSystem(fd.get()); error != 0) {
    flushFailed(error, item);
  }
}

// The entries of both folders a rename changed; 0, or the first error with the folder it hit.
std::pair<int, std::filesystem::path> flushFolders(const std::filesystem::path& first,
                                                   const std::filesystem::path& second) {
  for (const auto& folder : {first.parent_path(), second.parent_path()}) {
    if (const int error = platform::flushToDisk(folder); error != 0) {
      return {error, folder};
    }
  }
  return {0, {}};
}

}  // namespace

void AppPlacement::apply() const {
  // The app's data goes to disk before a name points at it: otherwise a power cut soon after
  // could leave an installed copy whose files are all empty, with the old one already replaced.
  flushVolumeOf(stagedApp_);
  rename(stagedApp_, destination_, replacingExistingApp_);
  applied_ = true;
  // Only once the exchange itself is on disk may anyone remove the copy it replaced.
  if (const auto [error, folder] = flushFolders(destination_, stagedApp_); error != 0) {
    // Not known to last: put everything back rather than build on it.
    if (platform::renameAtomically(destination_, stagedApp_,
                                   replacingExistingApp_ ? platform::RenameMode::exchange
                                                         : platform::RenameMode::exclusive) == 0) {
      applied_ = false;
      flushFolders(destination_, stagedApp_);
    }
    flushFailed(error, folder);
  }
}

void AppPlacement::rollback() const {
  rename(destination_, stagedApp_, replacingExistingApp_);
  applied_ = false;
  if (const auto [error, folder] = flushFolders(destination_, stagedApp_); error != 0) {
    flushFailed(error, folder);
  }
}

InstallerFailure AppPlacement::renameFailure(int errorNumber) {
  return placementFailure(errorNumber);
}

void AppPlacement::rename(const std::filesystem::path& from, const std::filesystem::path& to,
                          bool swap) {
  const int errorNumber = platform::renameAtomically(
      from, to, swap ? platform::RenameMode::exchange : platform::RenameMode::exclusive);
  if (errorNumber != 0) {
    throwFailure(renameFailure(errorNumber), std::string(swap ? "exchanging " : "renaming ") +
                                                 from.string() + (swap ? " with " : " to ") +
                                                 to.string() + ": " + std::strerror(errorNumber));
  }
}

}  // namespace corvane
