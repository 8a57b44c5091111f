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

}  // namespace corvane
