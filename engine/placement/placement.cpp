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

}  // namespace

void AppPlacement::useFolders(int stagingFolder, int applicationsFolder) {
  stagingFolder_ = stagingFolder;
  applicationsFolder_ = applicationsFolder;
}

int AppPlacement::renameItems(bool back) const {
  const platform::RenameMode mode =
      replacingExistingApp_ ? platform::RenameMode::exchange : platform::RenameMode::exclusive;
  if (stagingFolder_ >= 0 && applicationsFolder_ >= 0) {
    const std::string staged = stagedApp_.filename().string();
    const std::string placed = destination_.filename().string();
    return back ? platform::renameAtomically(applicationsFolder_, placed, stagingFolder_, staged,
                                             mode)
                : platform::renameAtomically(stagingFolder_, staged, applicationsFolder_, placed,
                                             mode);
  }
  return back ? platform::renameAtomically(destination_, stagedApp_, mode)
              : platform::renameAtomically(stagedApp_, destination_, mode);
}

void AppPlacement::renameOrFail(bool back) const {
  const std::filesystem::path& from = back ? destination_ : stagedApp_;
  const std::filesystem::path& to = back ? stagedApp_ : destination_;
  if (const int errorNumber = renameItems(back); errorNumber != 0) {
    const bool swap = replacingExistingApp_;
    throwFailure(renameFailure(errorNumber), std::string(swap ? "exchanging " : "renaming ") +
                                                 from.string() + (swap ? " with " : " to ") +
                                                 to.string() + ": " + std::strerror(errorNumber));
  }
}

// Every file and folder written so far on the staged app's volume: the whole unpacked app, in
// one pass.
void AppPlacement::flushVolume() const {
  platform::UniqueFd opened;
  int fd = stagingFolder_;
  if (fd < 0) {
    opened = platform::UniqueFd(
        ::open(stagedApp_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) {
      flushFailed(errno, stagedApp_);
    }
    fd = opened.get();
  }
  if (const int error = platform::flushFileSystem(fd); error != 0) {
    flushFailed(error, stagedApp_);
  }
}

// The entries of both folders a rename changed; 0, or the first error with the folder it hit.
std::pair<int, std::filesystem::path> AppPlacement::flushFolders() const {
  const std::filesystem::path folders[] = {destination_.parent_path(), stagedApp_.parent_path()};
  const int descriptors[] = {applicationsFolder_, stagingFolder_};
  for (int index = 0; index < 2; ++index) {
    const int error = descriptors[index] >= 0 ? platform::flushToDisk(descriptors[index])
                                              : platform::flushToDisk(folders[index]);
    if (error != 0) {
      return {error, folders[index]};
    }
  }
  return {0, {}};
}

void AppPlacement::apply() const {
  // The app's data goes to disk before a name points at it: otherwise a power cut soon after
  // could leave an installed copy whose files are all empty, with the old one already replaced.
  flushVolume();
  renameOrFail(false);
  applied_ = true;
  // Only once the exchange itself is on disk may anyone remove the copy it replaced.
  if (const auto [error, folder] = flushFolders(); error != 0) {
    // Not known to last: put everything back rather than build on it.
    if (renameItems(true) == 0) {
      applied_ = false;
      flushFolders();
    }
    flushFailed(error, folder);
  }
}

void AppPlacement::rollback() const {
  renameOrFail(true);
  applied_ = false;
  if (const auto [error, folder] = flushFolders(); error != 0) {
    flushFailed(error, folder);
  }
}

InstallerFailure AppPlacement::renameFailure(int errorNumber) {
  return placementFailure(errorNumber);
}

}  // namespace corvane
