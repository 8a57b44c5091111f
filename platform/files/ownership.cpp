/*
 * Hands items made by root to the user whose folder they lie in. The ownershipFor overloads read a
 * folder's status and yield an owner only when the effective user is root and the folder is not
 * root's. That owner then goes to giveTo for one open item, or to giveTreeTo for a whole tree,
 * which is walked with a stack of open folders instead of recursion. A failure part way throws and
 * leaves the items already given with their new owner.
 */
#include "platform/files/ownership.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/errors.h"
#include "platform/files/folder_names.h"
#include "platform/files/unique_fd.h"

namespace corvane::platform {
namespace {

std::optional<Ownership> ownershipOf(const struct stat& folder) {
  if (::geteuid() != 0 || folder.st_uid == 0) {
    return std::nullopt;
  }
  return Ownership{folder.st_uid, folder.st_gid};
}

void giveAt(int parent, const std::string& name, const Ownership& owner,
            const std::filesystem::path& shown) {
  if (::fchownat(parent, name.c_str(), owner.user, owner.group, AT_SYMLINK_NOFOLLOW) != 0) {
    throw FileSystemError(errno, true, "give to user " + std::to_string(owner.user), shown);
  }
}

}  // namespace

std::optional<Ownership> ownershipFor(int folder, const std::filesystem::path& shown) {
  struct stat status {};
  if (::fstat(folder, &status) != 0) {
    throw FileSystemError(errno, false, "examine", shown);
  }
  return ownershipOf(status);
}

std::optional<Ownership> ownershipFor(const std::filesystem::path& folder) {
  struct stat status {};
  // Follows a link, so the owner is that of the folder it leads to, where new items would land.
  if (::stat(folder.c_str(), &status) != 0) {
    throw FileSystemError(errno, false, "examine", folder);
  }
  return ownershipOf(status);
}

void giveTo(int fd, const Ownership& owner, const std::filesystem::path& shown) {
  if (::fchown(fd, owner.user, owner.group) != 0) {
    throw FileSystemError(errno, true, "give to user " + std::to_string(owner.user), shown);
  }
}

void giveTreeTo(int parent, const std::string& name, const Ownership& owner,
                const std::filesystem::path& shown) {
  giveAt(parent, name, owner, shown);
  // One descriptor per level; every name is resolved relative to its folder's descriptor, so a
  // link is never entered.
  struct Level {
    UniqueFd fd;
    std::filesystem::path shown;
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  // The folders from the root down to the one being worked on. If t lists a and b, and a holds x,
  // the order of giving is t, a, x, b.
  std::vector<Level> levels;
  const auto enter = [&](int folder, const std::string& entry, const std::filesystem::path& path) {
    UniqueFd fd(::openat(folder, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      // The open itself tells folders from other items, so no earlier type check can be out of
      // date.
      if (errno == ENOTDIR || errno == ELOOP) {
        return;  // a file or a link: given above
      }
      throw FileSystemError(errno, true, "open", path);
    }
    // The listing closes the descriptor it is given, so it gets a duplicate and the level keeps
    // `fd` for its entries. The two share one offset, still at the start because `fd` was just
    // opened.
    auto names = folderNames(UniqueFd(::dup(fd.get())));
    if (!names) {
      throw FileSystemError(errno, true, "list", path);
    }
    levels.push_back(Level{std::move(fd), path, std::move(*names)});
  };
  enter(parent, name, shown);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.names.size()) {
      levels.pop_back();
      continue;
    }
    // Copied, not referenced: a push in enter may reallocate `levels` and move the names.
    const std::string entry = level.names[level.next++];
    const int folder = level.fd.get();
    const std::filesystem::path path = level.shown / entry;
    giveAt(folder, entry, owner, path);
    enter(folder, entry, path);  // may grow `levels`: `level` is not used after this
  }
}

}  // namespace corvane::platform
