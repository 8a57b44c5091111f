#include "engine/attempt/staging_directory.h"

#include "engine/removal/removal.h"
#include "engine/working_area/working_area.h"

namespace corvane {

StagingDirectory::StagingDirectory(const std::filesystem::path& applications,
                                   const Settings& settings)
    : path_(makePrivateDirectory(applications)), settings_(settings) {}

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
