// Whose the items are that the installer makes. A run as root in a folder of another user's (a
// home, its ~/Applications, its menu folders) makes them for that user: they get the owner and
// group of the folder they are made in, through the descriptors they were made with, so that
// the user's own later runs can replace and remove them. Any other run makes its own items.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::platform {

struct Ownership {
  uid_t user;
  gid_t group;
};

// The owner what is made in the open folder `folder` must get: its own, when this run is root's
// and the folder is another user's; nothing when the effective user's is right. Throws
// FileSystemError when the folder cannot be examined.
std::optional<Ownership> ownershipFor(int folder, const std::filesystem::path& shown);
std::optional<Ownership> ownershipFor(const std::filesystem::path& folder);

// Gives the open item `fd` to `owner`. Throws FileSystemError (from writing).
void giveTo(int fd, const Ownership& owner, const std::filesystem::path& shown);

// Gives every item of the tree `name` in the open folder `parent` to `owner`, never following a
// link (a link itself changes hands). Throws FileSystemError (from writing) at the first item
// that cannot.
void giveTreeTo(int parent, const std::string& name, const Ownership& owner,
                const std::filesystem::path& shown);

}  // namespace corvane::platform
