// The window's layout relations as the tests check them: margins, the status above the bar with
// at least 12 points between them, the bar 16 points above the buttons, the buttons 17 points above
// the bottom edge and aligned with the text's right edge, both within the side margins, side by
// side 10 points apart or, where one row cannot hold them, Quit 10 points above Retry; each button
// as large as its whole title needs (on a screen too low for the ordinary distances, the smaller
// ones hold instead); the content 440 points wide, or as much wider as its texts need
// within the window's bound (narrower on a small screen), and never higher than the screen allows.
// For a right-to-left language every relation holds mirrored.
#pragma once

#include <string>

#include "app/window/installer_window.h"

namespace corvane::testing {

// Every relation, each failure naming `name`.
void expectRelations(InstallerWindow& window, const std::string& name);
// Whether every relation holds now (for waiting until the window has taken its new size).
bool relationsHold(InstallerWindow& window);
// Whether the button shows every character of its title (wrapped or not) and is as large as that
// text needs.
bool showsWholeTitle(const InstallerButton& button);

}  // namespace corvane::testing
