/*
 * Builds the menu entry of an installed app from its bundle and writes it into the user's entry
 * folder. writeAppDesktopEntry settles whether the folder is usable, has appDesktopEntry read the
 * bundle, and passes the formatted result to the platform's writer. appDesktopEntry throws on a
 * bundle it cannot use; the caller logs that apart from a failed write, so the log shows which
 * half went wrong.
 */
#include "engine/desktop_entry/app_desktop_entry.h"

#include <exception>
#include <string>

#include "engine/app_identifier.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/bundle/bundle.h"
#include "platform/log/system_log.h"

namespace corvane {
namespace {

constexpr const char* fallbackName = "Corvane";
constexpr const char* categories = "Utility;";

// Guards a name taken from the bundle before it is joined to a folder: a slash or ".." could lead
// out of that folder, and "." or an empty name would mean the folder itself.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

std::string appDesktopEntryFileName() {
  return std::string(desktopAppIdentifier) + ".desktop";
}

platform::DesktopEntry appDesktopEntry(const std::filesystem::path& app) {
  const platform::Bundle bundle = platform::Bundle::require(app);
  const std::optional<std::filesystem::path> executable = bundle.executableURL();
  if (!executable) {
    throwFailure(InstallerFailure::failed,
                 "the Info.plist of " + app.string() +
                     " names no program (CFBundleExecutable, a plain file name)");
  }
  platform::DesktopEntry entry;
  const std::optional<std::string> name = bundle.stringValue("CFBundleName");
  // A missing name and an empty one are treated alike, so the menu item has a label either way.
  entry.name = name && !name->empty() ? *name : fallbackName;
  entry.executable = *executable;
  // The icon is optional, unlike the program: a missing or unfit name leaves entry.icon as it was
  // constructed, and the entry is still made.
  if (const std::optional<std::string> icon = bundle.stringValue("CFBundleIconFile");
      icon && isPlainFileName(*icon)) {
    entry.icon = app / "Contents/Resources" / *icon;
  }
  entry.windowClass = desktopAppWindowClass;
  entry.categories = categories;
  return entry;
}

void writeAppDesktopEntry(const std::filesystem::path& app,
                          const std::filesystem::path& entryFolder) {
  // Built ahead of the try block because the last handler needs it to name the file in its log
  // line.
  const std::string fileName = appDesktopEntryFileName();
  if (entryFolder.empty()) {
    return;  // settings without a menu folder want no entry
  }
  try {
    // A relative folder would be resolved against the process's working directory, putting the
    // entry wherever the installer happened to be started.
    if (!entryFolder.is_absolute()) {
      platform::writeFailureLog("desktopEntry", "no desktop entry for " + app.string() +
                                                    ": the entry folder " + entryFolder.string() +
                                                    " is not absolute (the user has no home)");
      return;
    }
    platform::DesktopEntry entry;
    try {
      entry = appDesktopEntry(app);
    } catch (...) {
      // By design, as below: the app runs; the log says why the menu lacks it.
      platform::writeFailureLog("desktopEntry", "no desktop entry for " + app.string() + ": " +
                                                    describeCause(std::current_exception()));
      return;
    }
    platform::writeDesktopEntryFile(entryFolder, fileName, platform::formatDesktopEntry(entry));
  } catch (...) {
    // By design: the app is installed and running; only the menu lacks it, and the log says why.
    platform::writeFailureLog("desktopEntry",
                              "the desktop entry " + (entryFolder / fileName).string() +
                                  " cannot be written: " + describeCause(std::current_exception()));
  }
}

}  // namespace corvane
