// The names by which desktops know the installer: its desktop entry's file name (also its
// Wayland application id) and the X11 class of its window (the program's name, as Qt gives it).
// The desktop entry in resources/desktop carries both.
#pragma once

namespace corvane {

inline constexpr const char* installerDesktopFileName = "app.corvane.installer";
inline constexpr const char* installerWindowClass = "corvane-installer";

}  // namespace corvane
