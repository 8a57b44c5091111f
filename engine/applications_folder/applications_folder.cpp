#include "engine/applications_folder/applications_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <system_error>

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

std::filesystem::path resolveApplicationsFolder(const std::filesystem::path& folder) {
  struct stat link {};
  if (!folder.is_absolute() || ::lstat(folder.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
    return folder;  // missing, or no link: made, opened and judged as it is
  }
  const std::filesystem::path home = folder.parent_path();
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(folder, error);
  struct stat homeStatus {};
  struct stat targetStatus {};
  const bool homeKnown = ::stat(home.c_str(), &homeStatus) == 0;
  const bool leadsToFolder =
      !error && ::stat(target.c_str(), &targetStatus) == 0 && S_ISDIR(targetStatus.st_mode);
  const std::string shown = "the applications folder " + folder.string() + " is a symbolic link";
  if (!leadsToFolder) {
    throwFailure(InstallerFailure::permissionDenied,
                 shown + " that does not lead to a folder" +
                     (error ? ": " + error.message() : std::string()));
  }
  const uid_t user = ::geteuid();
  const uid_t owner = homeKnown ? homeStatus.st_uid : link.st_uid;
  if (!homeKnown || link.st_uid != owner || targetStatus.st_uid != owner ||
      (user != 0 && user != owner)) {
    throwFailure(InstallerFailure::permissionDenied,
                 shown + " of user " + std::to_string(link.st_uid) + " to " + target.string() +
                     " of user " + std::to_string(targetStatus.st_uid) + ", in " + home.string() +
                     " of user " + std::to_string(owner) +
                     "; only a link of that folder's owner to a folder of the same user's is "
                     "followed, for that user or root");
  }
  platform::writeFailureLog(
      "applicationsFolder",
      folder.string() + " is a link to " + target.string() + ", where the installation goes");
  return target;
}

}  // namespace corvane
