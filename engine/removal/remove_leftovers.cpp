#include "engine/removal/remove_leftovers.h"

#include "engine/app_identifier.h"
#include "engine/working_area/working_area.h"
#include "foundation/errors.h"
#include "platform/files/item_kind.h"
#include "platform/files/own_directories.h"
#include "platform/files/remove_tree.h"
#include "platform/files/unique_fd.h"
#include "platform/locking/locked_directory.h"
#include "platform/log/system_log.h"

namespace corvane {
namespace {

bool somethingIsAt(const std::filesystem::path& path) {
  // Anything but a clear "nothing there" counts as there: keeping is the safe mistake.
  return platform::itemKindAt(path) != platform::ItemKind::nothing;
}

}  // namespace

void removeAbandonedWorkingDirectories(const std::filesystem::path& temporary) {
  for (const std::string_view prefix : {privateDirectoryPrefix, pendingDirectoryPrefix}) {
    for (const auto& directory : platform::ownDirectoriesNamed(temporary, prefix)) {
      // Held while the tree goes, so that no one else takes the directory meanwhile.
      const platform::UniqueFd lock = platform::lockAbandonedDirectory(directory);
      if (lock) {
        try {
          platform::removeTree(directory);
        } catch (const FileSystemError& error) {
          // By design: what stays is tried again by the next run.
          platform::writeFailureLog("leftoverKept", "the abandoned working directory " +
                                                        directory.string() +
                                                        " stays for the next run: " + error.what());
        }
      }
    }
  }
}

void removeAbandonedStagingDirectories(
    const std::filesystem::path& applications, const std::filesystem::path& destination,
    const std::function<void(const std::filesystem::path&)>& removeTree) {
  const bool destinationHoldsAnApp = somethingIsAt(destination);
  for (const auto& staging : platform::ownDirectoriesNamed(applications, privateDirectoryPrefix)) {
    const bool holdsAnApp = somethingIsAt(staging / appBundleName);
    // Only a run that reached the exchange can have left the user's previous copy in here.
    if (!destinationHoldsAnApp && holdsAnApp &&
        somethingIsAt(staging / std::string(previousAppMarkerName))) {
      platform::writeFailureLog("keptStagingDirectory",
                                "it may hold the only copy of the app, and " +
                                    destination.string() + " has none: " + staging.string());
      continue;
    }
    try {
      removeTree(staging);
      platform::writeFailureLog(
          "removedStagingDirectory",
          staging.string() + ", left by a run that did not finish" +
              (holdsAnApp ? std::string(!destinationHoldsAnApp ? ": a partial first installation"
                                                               : ": an unplaced or replaced copy")
                          : std::string()));
    } catch (...) {
      // By design: a directory that will not go now is tried again by the next run.
      platform::writeFailureLog("leftoverKept", "the abandoned staging directory " +
                                                    staging.string() + " stays for the next run: " +
                                                    describeCause(std::current_exception()));
    }
  }
}

}  // namespace corvane
