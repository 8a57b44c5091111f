// Whether a symbolic link inside a tree leads to a place inside that tree, resolved lexically
// and through any chain of links inside the tree, without following anything outside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::platform {

enum class LinkDestination {
  inside,   // the target, and every link on the way to it, stays in the tree (it may not exist)
  outside,  // some step leaves the tree, or names an absolute place outside it
  tooManyLinks,  // more links on the way than the kernel would follow
  unreadable,    // a step could not be examined (for example a folder without search permission)
};

// The destination of the link at `linkPath` (relative to the tree's root, opened as `rootFd`; the
// folders on that path are real folders, not links) whose text is `target`. An absolute target
// leads inside only when `rootLocation` is given (the tree's canonical absolute path) and the
// target spells a path below it; without `rootLocation` every absolute target leads outside.
LinkDestination resolveLink(int rootFd, const std::filesystem::path& linkPath,
                            const std::string& target,
                            const std::optional<std::filesystem::path>& rootLocation);

// One line for a refusal: "leads outside the bundle", ...
const char* describe(LinkDestination destination);

}  // namespace corvane::platform
