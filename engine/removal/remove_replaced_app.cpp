#include <cerrno>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "foundation/failure.h"
#include "platform/files/remove_tree.h"
#include "platform/users/current_user.h"

namespace corvane {

void MacInstaller::removeReplacedApp(const std::filesystem::path& tree) const {
  const int firstError = platform::removeTree(tree);
  if (firstError == 0) {
    return;
  }
  if (firstError != EACCES && firstError != EPERM) {
    throwFailure(InstallerFailure::failed);
  }
  // A directory without its owner-write bit keeps its entries. Give that bit back, but only to
  // this user's own directories, following no link and staying on this file system; then try
  // once more. An absolute path keeps find from reading the start as an option.
  const Settings& settings = environment_.settings;
  const std::vector<std::string> repair{"-P",
                                        std::filesystem::absolute(tree).string(),
                                        "-xdev",
                                        "-type",
                                        "d",
                                        "-user",
                                        std::to_string(platform::effectiveUserIdentifier()),
                                        "!",
                                        "-perm",
                                        "-0200",
                                        "-execdir",
                                        settings.chmodPath.string(),
                                        "--",
                                        "u+w",
                                        "{}",
                                        "+"};
  run(settings.findPath, repair, false);
  if (platform::removeTree(tree) != 0) {
    throwFailure(InstallerFailure::permissionDenied);
  }
}

}  // namespace corvane
