// The installed app in the desktop's menu: its desktop entry, written after a successful
// installation into the user's entry folder, named after the app's bundle identifier.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/desktop/desktop_entry.h"

namespace corvane {

// The entry's file name: the bundle identifier followed by ".desktop".
std::string appDesktopEntryFileName();

// What the menu needs of the bundle at `app`: its name (CFBundleName, else "Corvane"), its
// program (Contents/MacOS/<CFBundleExecutable>), its icon (Contents/Resources/<CFBundleIconFile>,
// when the key names a plain file name) and the app's window class. Throws the bundle's error
// (naming Info.plist and why) when it cannot be read, and `failed` when it names no program.
platform::DesktopEntry appDesktopEntry(const std::filesystem::path& app);

// Writes or refreshes the entry of the app installed at `app` in `entryFolder`, making the folder
// when it is missing; an empty `entryFolder` wants no entry. Never throws: the installation has
// succeeded whatever happens here, and a failure leaves one log line saying why.
void writeAppDesktopEntry(const std::filesystem::path& app,
                          const std::filesystem::path& entryFolder);

}  // namespace corvane
