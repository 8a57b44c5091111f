#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "engine/errno_policy.h"
#include "engine/removal/removal.h"
#include "foundation/failure.h"
#include "platform/files/remove_tree.h"

namespace corvane {

namespace {

void removeWith(const std::function<int(platform::PermissionRepair)>& removeTree,
                const std::filesystem::path& shown) {
  const int firstError = removeTree(platform::PermissionRepair::none);
  if (firstError == 0) {
    return;
  }
  if (!removalNeedsRepair(firstError)) {
    throwFailure(InstallerFailure::failed,
                 "removing " + shown.string() + ": " + std::strerror(firstError));
  }
  // A directory without its owner's bits keeps its entries. Give them back (u+rwx), but only to
  // this user's own directories, following no link and staying on this file system, as the walk
  // enters each; then the second try.
  if (const int secondError = removeTree(platform::PermissionRepair::ownFolders);
      secondError != 0) {
    throwFailure(InstallerFailure::permissionDenied,
                 "removing " + shown.string() +
                     " after repairing permissions: " + std::strerror(secondError));
  }
}

}  // namespace

void removeReplacedApp(const std::filesystem::path& tree) {
  removeWith([&](platform::PermissionRepair repair) { return platform::removeTree(tree, repair); },
             tree);
}

void removeReplacedApp(int parent, const std::string& name, const std::filesystem::path& shown) {
  removeWith(
      [&](platform::PermissionRepair repair) { return platform::removeTree(parent, name, repair); },
      shown);
}

}  // namespace corvane
