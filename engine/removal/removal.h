// Removal of copies of the desktop application that the installation has made obsolete: the copy
// it replaced, and a copy under the name older releases used.
#pragma once

#include <filesystem>

#include "foundation/settings.h"

namespace corvane {

// Deletes `tree` without following links. Where the delete is refused for permission, gives the
// user's own directories their owner-write bit back (find with chmod) and tries once more; fails
// with `failed` for another refusal and `permissionDenied` when the second try fails too.
void removeReplacedApp(const std::filesystem::path& tree, const Settings& settings);

// Deletes "systemhelper.app" in `applicationsFolder` when it is a real folder holding a genuine,
// signed copy of the desktop application; never fails and never reports.
void removeLegacyApp(const std::filesystem::path& applicationsFolder, const Settings& settings);

}  // namespace corvane
