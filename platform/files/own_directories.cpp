/*
 * Lists a folder through one descriptor and examines the matching names through another, keeping
 * the directories that belong to the effective user. Failures shorten the result instead of being
 * reported, so an empty list does not prove that there are none.
 */
#include "platform/files/own_directories.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/files/folder_names.h"
#include "platform/files/unique_fd.h"

namespace corvane::platform {

std::vector<std::filesystem::path> ownDirectoriesNamed(const std::filesystem::path& folder,
                                                       std::string_view prefix) {
  std::vector<std::filesystem::path> found;
  auto openFolder = [&] {
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  };
  const UniqueFd directory = openFolder();
  if (!directory) {
    return found;
  }
  // The listing takes a descriptor of its own; names are then looked at relative to the first.
  const auto names = folderNames(openFolder());
  if (!names) {
    return found;
  }
  const uid_t user = ::geteuid();
  for (const std::string& name : *names) {
    // An empty `prefix` matches every name.
    if (!name.starts_with(prefix)) {
      continue;
    }
    struct stat status {};
    // An entry removed since the listing fails here and is skipped. The owner and type describe
    // this moment only; a caller that acts on the path later has to allow for a change.
    if (::fstatat(directory.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(status.st_mode) && status.st_uid == user) {
      found.push_back(folder / name);
    }
  }
  return found;
}

}  // namespace corvane::platform
