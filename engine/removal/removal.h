// Removal of copies of the desktop application that the installation has made obsolete: the copy
// it replaced, and a copy under the name older releases used.
#pragma once

#include <filesystem>
#include <string>

#include "foundation/settings.h"

namespace corvane {

// Deletes `tree` without following links. Where the delete is refused for permission, tries once
// more giving the user's own directories u+rwx as it goes (platform::PermissionRepair); fails
// with `failed` for another refusal and `permissionDenied` when the second try fails too.
void removeReplacedApp(const std::filesystem::path& tree);
// The same for the item `name` in the folder open at `parent`, never reached by path; `shown` is
// where it is, for the failure's reason.
void removeReplacedApp(int parent, const std::string& name, const std::filesystem::path& shown);

// Deletes "systemhelper.app" in `applicationsFolder` when it is a real folder holding a genuine,
// signed copy of the desktop application; never fails and never reports.
void removeLegacyApp(const std::filesystem::path& applicationsFolder, const Settings& settings);

}  // namespace corvane
