// The applications folder before an attempt locks it: the user's own folder, made when it is
// missing, as a new user's home has none.
#pragma once

#include <filesystem>

namespace corvane {

// Makes `folder` (its last component only, mode 0755, owned by the effective user) unless
// something is already there; opening and locking it then decide whether what is there serves.
// A folder that is not absolute (its setting had no home to resolve in), a home that is missing
// or refuses the new folder fail with `permissionDenied`, naming the folder and the cause.
void makeApplicationsFolderIfMissing(const std::filesystem::path& folder);

// The folder the installation works in: `folder` itself, or, where `folder` is a symbolic link
// that belongs to the owner of the folder it lies in and leads to a directory of that same user
// (a user's ~/Applications moved to a second disk), the directory it leads to, resolved once;
// the log names both. Any other link fails with `permissionDenied`, saying that it is a link and
// whose the link and its target are. A run by anyone but that user or root is refused the same
// way.
std::filesystem::path resolveApplicationsFolder(const std::filesystem::path& folder);

}  // namespace corvane
