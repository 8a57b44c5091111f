// The desktop application's bundle identifier. Every identity check of the installer (the
// staged app, the installed copy, a legacy copy, the code requirement, running copies) compares
// against it exactly.
#pragma once

#include <string_view>

namespace corvane {

inline constexpr std::string_view desktopAppIdentifier = "app.corvane.desktop";

// The X11 class of the desktop application's windows (its Qt application name), by which
// taskbars match its windows with its desktop entry.
inline constexpr std::string_view desktopAppWindowClass = "Corvane";

}  // namespace corvane
