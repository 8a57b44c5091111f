/*
 * Walks a relative path down from an open folder one component at a time, because O_NOFOLLOW
 * guards only the last component of a single open. The path is first split and checked by
 * componentsOf, and only a list that passes reaches openComponents. Failures come back as an empty
 * descriptor, with the reason in errno.
 */
#include "platform/files/open_beneath.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {
namespace {

// The components to open one by one; nothing (EINVAL) when one climbs out or starts at the root.
std::optional<std::vector<std::string>> componentsOf(const std::filesystem::path& relative) {
  std::vector<std::string> components;
  for (const auto& component : relative) {
    std::string text = component.string();
    if (text.empty() || text == ".") {
      continue;
    }
    // Even "a/../b", which by its spelling stays inside, is refused.
    if (text == ".." || text == "/") {
      errno = EINVAL;
      return std::nullopt;
    }
    components.push_back(std::move(text));
  }
  return components;
}

UniqueFd openComponents(int directoryFd, const std::vector<std::string>& components,
                        bool lastIsFolder) {
  UniqueFd current;
  for (std::size_t index = 0; index < components.size(); ++index) {
    // For "a/b/c" with `lastIsFolder` false, a and b must be folders and only c is opened with
    // O_NONBLOCK.
    const bool folder = lastIsFolder || index + 1 < components.size();
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : O_NONBLOCK);
    UniqueFd next(
        ::openat(current ? current.get() : directoryFd, components[index].c_str(), flags));
    if (!next) {
      return {};
    }
    // Replaced only after openat has resolved the name against the old folder; `directoryFd` stays
    // the caller's throughout.
    current = std::move(next);
  }
  return current;
}

}  // namespace

UniqueFd openFolderBeneath(int directoryFd, const std::filesystem::path& relative) {
  const auto components = componentsOf(relative);
  if (!components) {
    return {};
  }
  if (components->empty()) {
    // Opened anew rather than duplicated, so that the result has a read offset of its own.
    return UniqueFd(::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  return openComponents(directoryFd, *components, true);
}

UniqueFd openItemBeneath(int directoryFd, const std::filesystem::path& relative) {
  const auto components = componentsOf(relative);
  if (!components) {
    return {};
  }
  if (components->empty()) {
    errno = EINVAL;
    return {};
  }
  return openComponents(directoryFd, *components, false);
}

UniqueFd openFolderAt(const std::filesystem::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace corvane::platform
