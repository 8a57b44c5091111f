#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/errno_policy.h"
#include "engine/removal/removal.h"
#include "engine/system_tool.h"
#include "foundation/failure.h"
#include "platform/files/remove_tree.h"
#include "platform/users/current_user.h"

namespace corvane {

void removeReplacedApp(const std::filesystem::path& tree, const Settings& settings) {
  const int firstError = platform::removeTree(tree);
  if (firstError == 0) {
    return;
  }
  if (!removalNeedsRepair(firstError)) {
    throwFailure(InstallerFailure::failed,
                 "removing " + tree.string() + ": " + std::strerror(firstError));
  }
  // A directory without its owner-write bit keeps its entries. Give that bit back, but only to
  // this user's own directories, following no link and staying on this file system; then try
  // once more. An absolute path keeps find from reading the start as an option.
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
  runSystemTool(settings.findPath, repair, platform::ToolRun());
  if (const int secondError = platform::removeTree(tree); secondError != 0) {
    throwFailure(InstallerFailure::permissionDenied,
                 "removing " + tree.string() +
                     " after repairing permissions: " + std::strerror(secondError));
  }
}

}  // namespace corvane
