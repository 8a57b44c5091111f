// The desktop application's bundle identifier. Every identity check of the installer (the
// staged app, the installed copy, a legacy copy, the code requirement, running copies) compares
// against it exactly.
#pragma once

#include <string_view>

namespace corvane {

inline constexpr std::string_view desktopAppIdentifier = "app.corvane.desktop";

}  // namespace corvane
