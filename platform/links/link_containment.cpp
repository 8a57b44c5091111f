/*
 * Works out where a link's text leads by walking it one component at a time from the link's own
 * folder. The walk keeps two lists: the place reached so far, and the components still to come.
 * Each new component is looked up below the root, and a link found there is replaced by its text,
 * which joins the components to come. The walk ends early when a step leaves the root, cannot be
 * examined or exceeds the link limit; running out of components means the place is inside.
 */
#include "platform/links/link_containment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

#include "platform/files/unique_fd.h"

namespace corvane::platform {
namespace {

// As the kernel's limit on links followed while resolving one path.
constexpr int maximumLinks = 40;

// Empty parts are dropped, so "/a//b/" gives "a" and "b", while "." and ".." are kept for the
// callers to judge.
std::vector<std::string> componentsOf(const std::string& text) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    if (end > start) {
      components.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return components;
}

// In the walk, `link` brings in more text to resolve, `missing` stops further lookups, and
// `unreadable` ends it.
enum class Kind { missing, link, other, unreadable };

// The kind of `path` below the root, reached through real folders only.
Kind kindOf(int rootFd, const std::vector<std::string>& path) {
  // A descriptor of its own, so that each step down can replace it while the caller's `rootFd`
  // stays open. `path` must not be empty, since its last component is examined by name below.
  UniqueFd folder(::openat(rootFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    return Kind::unreadable;
  }
  for (std::size_t index = 0; index + 1 < path.size(); ++index) {
    UniqueFd next(
        ::openat(folder.get(), path[index].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // A plain file in the middle makes the rest name nothing, as for the kernel.
      return errno == ENOENT || errno == ENOTDIR ? Kind::missing : Kind::unreadable;
    }
    folder = std::move(next);
  }
  struct stat status {};
  if (::fstatat(folder.get(), path.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? Kind::missing : Kind::unreadable;
  }
  return S_ISLNK(status.st_mode) ? Kind::link : Kind::other;
}

// Goes down folder by folder as kindOf does, so the link's text is read from the same spelled
// place that kindOf looked at.
std::optional<std::string> linkText(int rootFd, const std::vector<std::string>& path) {
  UniqueFd folder(::openat(rootFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t index = 0; folder && index + 1 < path.size(); ++index) {
    folder = UniqueFd(
        ::openat(folder.get(), path[index].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!folder) {
    return std::nullopt;
  }
  std::string text(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(folder.get(), path.back().c_str(), text.data(), text.size());
  // readlinkat cuts a long text without an error, so a full buffer may hold only part of it and
  // counts as a failure.
  if (length < 0 || static_cast<std::size_t>(length) >= text.size()) {
    return std::nullopt;
  }
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// The components of an absolute target below `rootLocation`, or nothing when it does not spell a
// path inside the root. The prefix must match component by component: a ".." above the root cannot
// be judged without following links outside the tree.
std::optional<std::vector<std::string>> belowRoot(
    const std::string& target, const std::optional<std::filesystem::path>& root) {
  if (!root) {
    return std::nullopt;
  }
  const auto rootComponents = componentsOf(root->string());
  std::vector<std::string> components;
  for (const auto& component : componentsOf(target)) {
    if (component != ".") {
      components.push_back(component);
    }
  }
  // A target shorter than the root cannot match, and the loop below would index past its end.
  if (components.size() < rootComponents.size()) {
    return std::nullopt;
  }
  for (std::size_t index = 0; index < rootComponents.size(); ++index) {
    if (components[index] != rootComponents[index]) {
      return std::nullopt;
    }
  }
  // With the root "/x/App", "/x/./App/lib/a" gives "lib" and "a". The root itself gives an empty
  // list, which is a valid result and not a refusal.
  return std::vector<std::string>(components.begin() + static_cast<long>(rootComponents.size()),
                                  components.end());
}

}  // namespace

LinkDestination resolveLink(int rootFd, const std::filesystem::path& linkPath,
                            const std::string& target,
                            const std::optional<std::filesystem::path>& rootLocation) {
  // A relative target is read from the link's folder. For "A/b/link", the target "../c" takes this
  // list from [A, b] to [A] to [A, c], while "../../../c" meets its third ".." with the list empty
  // and so leads outside.
  std::vector<std::string> resolved = componentsOf(linkPath.parent_path().string());
  std::deque<std::string> pending;
  auto expand = [&](const std::string& text) -> bool {
    std::vector<std::string> components;
    if (!text.empty() && text.front() == '/') {
      auto below = belowRoot(text, rootLocation);
      if (!below) {
        return false;
      }
      // An absolute target starts again from the root, whatever was reached before.
      resolved.clear();
      components = std::move(*below);
    } else {
      components = componentsOf(text);
    }
    // Goes in front of what is pending, because a link's text must be walked before the components
    // that came after the link.
    pending.insert(pending.begin(), components.begin(), components.end());
    return true;
  };
  if (!expand(target)) {
    return LinkDestination::outside;
  }
  int linksFollowed = 0;
  bool beyondExisting = false;
  while (!pending.empty()) {
    const std::string component = std::move(pending.front());
    pending.pop_front();
    if (component == ".") {
      continue;
    }
    if (component == "..") {
      if (resolved.empty()) {
        return LinkDestination::outside;
      }
      resolved.pop_back();
      continue;
    }
    resolved.push_back(component);
    if (beyondExisting) {
      continue;
    }
    switch (kindOf(rootFd, resolved)) {
      case Kind::missing:
        // What does not exist cannot lead anywhere; the rest is judged by its spelling alone.
        beyondExisting = true;
        break;
      case Kind::other:
        break;
      case Kind::unreadable:
        return LinkDestination::unreadable;
      case Kind::link: {
        // The 41st link met gives up, which also ends links that lead round in a circle. The link
        // being judged is not counted.
        if (++linksFollowed > maximumLinks) {
          return LinkDestination::tooManyLinks;
        }
        const auto text = linkText(rootFd, resolved);
        if (!text) {
          return LinkDestination::unreadable;
        }
        // The text is relative to the folder that holds the link, so the link's own name is taken
        // off first.
        resolved.pop_back();
        if (!expand(*text)) {
          return LinkDestination::outside;
        }
        break;
      }
    }
  }
  return LinkDestination::inside;
}

const char* describe(LinkDestination destination) {
  switch (destination) {
    case LinkDestination::inside:
      return "stays inside the bundle";
    case LinkDestination::outside:
      return "leads outside the bundle";
    case LinkDestination::tooManyLinks:
      return "goes through too many links";
    case LinkDestination::unreadable:
      return "cannot be resolved";
  }
  // Reached only by a value that is none of the enumerators.
  return "cannot be resolved";
}

}  // namespace corvane::platform
