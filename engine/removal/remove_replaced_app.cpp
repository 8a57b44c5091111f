#include <functional>
#include <string>

#include "engine/errno_policy.h"
#include "engine/removal/removal.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/files/remove_tree.h"

namespace corvane {
namespace {

void removeWith(const std::function<void(platform::PermissionRepair)>& removeTree) {
  try {
    removeTree(platform::PermissionRepair::none);
    return;
  } catch (const FileSystemError& error) {
    if (!removalNeedsRepair(error.errorNumber())) {
      throwFailure(InstallerFailure::failed, error.what());
    }
  }
  // A directory without its owner's bits keeps its entries. Give them back (u+rwx), but only to
  // this user's own directories, following no link and staying on this file system, as the walk
  // enters each; then the second try.
  try {
    removeTree(platform::PermissionRepair::ownFolders);
  } catch (const FileSystemError& error) {
    throwFailure(InstallerFailure::permissionDenied,
                 std::string(error.what()) + ", after repairing permissions");
  }
}

}  // namespace

void removeReplacedApp(const std::filesystem::path& tree) {
  removeWith([&](platform::PermissionRepair repair) { platform::removeTree(tree, repair); });
}

void removeReplacedApp(int parent, const std::string& name, const std::filesystem::path& shown) {
  removeWith([&](platform::PermissionRepair repair) {
    platform::removeTree(parent, name, shown, repair);
  });
}

}  // namespace corvane
