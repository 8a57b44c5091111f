#include "engine/attempt/staging_directory.h"

#include "engine/removal/removal.h"
#include "engine/working_area/working_area.h"
#include "platform/files/atomic_rename.h"
#include "platform/files/durability.h"
#include "platform/system/random_uuid.h"

namespace corvane {

StagingDirectory::StagingDirectory(const std::filesystem::path& applications,
                                   const Settings& settings)
    : path_(makePrivateDirectory(applications)), settings_(settings) {}

const std::filesystem::path& StagingDirectory::keep() {
  if (keep_) {
    return path_;
  }
  keep_ = true;
  std::filesystem::path kept;
  try {
    kept = path_.parent_path() / (std::string(keptDirectoryPrefix) + platform::randomUuid());
  } catch (const std::exception&) {
    return path_;  // no name nobody can guess: kept where it is
  }
  if (platform::renameAtomically(path_, kept, platform::RenameMode::exclusive) == 0) {
    path_ = kept;
    // The new name must survive a power cut: under the old one, the next sweep would remove it.
    platform::flushToDisk(path_.parent_path());
  }
  return path_;
}

StagingDirectory::~StagingDirectory() {
  if (!keep_) {
    try {
      removeReplacedApp(path_, settings_);
    } catch (...) {
      // By design: the attempt's outcome is already decided, and a later run's sweep of
      // abandoned staging directories tries again.
    }
  }
}

}  // namespace corvane
