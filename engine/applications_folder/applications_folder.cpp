/*
 * Makes the applications folder if it is missing, and turns a relative path or a file system error
 * into a `permissionDenied` failure that names the folder.
 */
#include "engine/applications_folder/applications_folder.h"

#include <exception>
#include <string>

#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/files/missing_folder.h"
#include "platform/log/system_log.h"

namespace corvane {

void makeApplicationsFolderIfMissing(const std::filesystem::path& folder) {
  // A relative path, the empty one included, would otherwise resolve against the process's working
  // directory.
  if (!folder.is_absolute()) {
    throwFailure(InstallerFailure::permissionDenied,
                 "the applications folder " + folder.string() +
                     " is not absolute: the user has no home directory to find it in");
  }
  try {
    // Logged only on true, so a folder that was already there leaves no line.
    if (platform::makeFolderIfMissing(folder, 0755)) {
      platform::writeFailureLog("applicationsFolder", "made " + folder.string());
    }
  } catch (const FileSystemError& error) {
    throwFailure(InstallerFailure::permissionDenied,
                 "the applications folder " + folder.string() +
                     " is missing and cannot be made: " + error.what());
  }
}

}  // namespace corvane
