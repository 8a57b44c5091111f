// Desktop entries: the files by which desktops list an application in their menus and start it.
// An entry in the user's applications folder of the data home is in the menu as soon as it is
// written; desktops watch that folder, so no cache needs updating.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::platform {

struct DesktopEntry {
  std::string name;                  // Name: what the menu shows
  std::string comment;               // Comment (empty: none)
  std::filesystem::path executable;  // Exec and TryExec: the program, absolute, started with no
                                     // argument
  std::filesystem::path icon;        // Icon: an absolute image path (empty: none)
  std::string windowClass;           // StartupWMClass: the X11 class of the program's windows
  std::string categories;            // Categories, each followed by ";" ("Utility;")
};

// The entry as a file of the Desktop Entry Specification (version 1.4): values escaped as strings
// require, and the program quoted as an Exec argument, so that a path with spaces, quotes or "%"
// starts the same program.
std::string formatDesktopEntry(const DesktopEntry& entry);

// One Exec argument, quoted: "…" with `"`, backquote, `$` and `\` escaped, and `%` doubled.
std::string quoteExecArgument(std::string_view argument);

// Puts `content` at `folder`/`fileName` unless the file there already holds exactly that. The
// folder and its missing parents are made (mode 0700, as the data home's are); the file is written
// beside its final name, then renamed over it, so that a desktop reading the folder never sees
// half an entry. True when it wrote. Throws FileSystemError on any failure, leaving no temporary
// file behind.
bool writeDesktopEntryFile(const std::filesystem::path& folder, std::string_view fileName,
                           std::string_view content);

}  // namespace corvane::platform
