// Deletes a whole tree without ever following a symbolic link, as the platform's removefile does
// with its recursive flag.
#pragma once

#include <filesystem>
#include <string>

namespace corvane::platform {

// What the walk may change to get a tree out of the way.
enum class PermissionRepair {
  none,
  // Every folder of the tree that belongs to this process's user, on the tree's file system and
  // reached without a link, is made u+rwx before the walk enters it, so that a folder that
  // cannot be listed, searched or written goes too. Nothing else is ever changed.
  ownFolders,
};

// Deletes the item `name` in the folder open at `parent` and, when it is a directory, everything
// below it. Links met anywhere, the item itself included, are removed as links; their targets are
// never touched. A file system mounted inside the tree is not entered. After a failing step the
// rest of the tree is still attempted. Throws FileSystemError (from writing, naming `shown`) with
// the error number of the first failing step, ENOENT when nothing is there, EINVAL for "", "."
// or ".." or a name with a slash.
void removeTree(int parent, const std::string& name, const std::filesystem::path& shown,
                PermissionRepair repair = PermissionRepair::none);

// The same for the item at `path`, whose parent folder is opened by path without following a
// link as its last component.
void removeTree(const std::filesystem::path& path,
                PermissionRepair repair = PermissionRepair::none);

}  // namespace corvane::platform
