#include "engine/placement/placement.h"

#include <cerrno>

#include "engine/installer.h"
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
    throwFailure(InstallerFailure::permissionDenied);
  }
  // Only the desktop application itself is ever moved aside; whatever else the user keeps under
  // that name stays untouched.
  if (!values.isDirectory.value_or(false) || values.isSymbolicLink.value_or(true)) {
    throwFailure(InstallerFailure::permissionDenied);
  }
  const auto bundle = platform::Bundle::open(destination_);
  if (!bundle || bundle->bundleIdentifier() != MacInstaller::appIdentifier) {
    throwFailure(InstallerFailure::permissionDenied);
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
  switch (errorNumber) {
    case EPERM:
    case EACCES:
    case EEXIST:
    case EROFS:
      return InstallerFailure::permissionDenied;
    case ENOSPC:
      return InstallerFailure::insufficientSpace;
    default:
      return InstallerFailure::failed;
  }
}

void AppPlacement::rename(const std::filesystem::path& from, const std::filesystem::path& to,
                          bool swap) {
  const int errorNumber = platform::renameAtomically(
      from, to, swap ? platform::RenameMode::exchange : platform::RenameMode::exclusive);
  if (errorNumber != 0) {
    throwFailure(renameFailure(errorNumber));
  }
}

}  // namespace corvane
