// The window's one rule for its display: when no display can be opened (none is named, the
// server refuses, the platform plugin is missing) or the one in use goes away, the installer
// writes one failure line, "display: ...", to the system log and standard error, and ends at
// once with status 1. What Qt's platform plugins said meanwhile goes into that line, not beside
// it.
#pragma once

namespace corvane::platform {

inline constexpr int displayFailureStatus = 1;

// Installs the Qt message handler that keeps the rule; other messages pass to Qt's own handler.
// Until displayIsOpen(), the platform plugins' messages are held for the failure line.
void endOnDisplayFailure();

// The application has its display: the plugins' held messages are shown, and their later ones
// pass as any other.
void displayIsOpen();

}  // namespace corvane::platform
