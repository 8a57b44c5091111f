#include "engine/placement/placement.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/app_identifier.h"
#include "engine/errno_policy.h"
#include "foundation/errors.h"
#include "platform/bundle/bundle.h"
#include "platform/files/atomic_rename.h"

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

void AppPlacement::apply() const {
  rename(stagedApp_, destination_, replacingExistingApp_);
}

void AppPlacement::rollback() const {
  rename(destination_, stagedApp_, replacingExistingApp_);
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
