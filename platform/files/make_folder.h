// Making a folder that an archive's names imply, as an extractor makes it: with the umask's
// permissions, and fine when a folder is there already.
#pragma once

#include <filesystem>

namespace corvane::platform {

// mkdir(2) of `folder` (relative names resolve against the working directory) with mode 0777
// less the umask. 0 when it was made or a folder (not a link to one) is already there; otherwise
// the error number (EEXIST when something else is there).
int makeFolderIfMissing(const std::filesystem::path& folder);

}  // namespace corvane::platform
