// The window's layout relations as the tests check them: margins, the status above the bar with
// at least 12 points between them, the bar 16 points above the buttons, the buttons 17 points above
// the bottom edge and aligned with the text's right edge, both within the side margins; the
// content 440 points wide, or as much wider as its texts need within the window's bound.
#pragma once

#include <string>

#include "app/window/installer_window.h"

namespace corvane::testing {

// Every relation, each failure naming `name`.
void expectRelations(InstallerWindow& window, const std::string& name);
// Whether every relation holds now (for waiting until the window has taken its new size).
bool relationsHold(InstallerWindow& window);

}  // namespace corvane::testing
