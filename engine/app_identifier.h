// The desktop application as the installer knows it: its bundle identifier and the name of its
// bundle. Every identity check of the installer (the staged app, the installed copy, a legacy
// copy, the code requirement, running copies) compares against the identifier exactly; the
// installed copy, the staged copy and a leftover staging directory's copy all go by the name.
#pragma once

#include <string_view>

namespace corvane {

inline constexpr std::string_view desktopAppIdentifier = "app.corvane.desktop";

// The bundle's name in the applications folder and in a staging directory.
inline constexpr std::string_view appBundleName = "Corvane.app";

// The X11 class of the desktop application's windows (its Qt application name), by which
// taskbars match its windows with its desktop entry.
inline constexpr std::string_view desktopAppWindowClass = "Corvane";

}  // namespace corvane
