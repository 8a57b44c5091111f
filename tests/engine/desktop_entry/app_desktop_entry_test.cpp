/*
 * Checks how a menu entry is derived from an application bundle's Info.plist and how it reaches
 * the disk. The tests build bundles in a temporary folder from one shared key table, changing
 * single keys. They then read the entry through appDesktopEntry, which reports trouble by
 * throwing, or write it through writeAppDesktopEntry, which reports trouble as a line on standard
 * error. Tests that judge that line capture standard error around the call.
 */
#include "engine/desktop_entry/app_desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "foundation/errors.h"
#include "foundation/failure.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/process/child_process.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tools/run_program.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// A bundle whose Info.plist holds exactly `keys` (string values).
fs::path writeBundle(const fs::path& app, const std::map<std::string, std::string>& keys) {
  // Keys and values are pasted in without XML escaping, so a test must not pass text that holds &
  // or <.
  std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : keys) {
    plist += "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
  }
  plist += "</dict>\n</plist>\n";
  testing::writeFile(app / "Contents/Info.plist", plist);
  return app;
}

// The name differs from the executable so that a field shows which key it came from: "Corvane
// Desk" with CFBundleName, "Corvane" without it.
const std::map<std::string, std::string> sampleKeys = {
    {"CFBundleIdentifier", "app.corvane.desktop"},
    {"CFBundleExecutable", "Corvane"},
    {"CFBundleName", "Corvane Desk"},
    {"CFBundleIconFile", "Corvane.png"},
};

// The identifier itself ends in ".desktop", so the suffix rightly stands twice in the file name.
TEST(AppDesktopEntry, TheFileIsNamedAfterTheBundleIdentifier) {
  EXPECT_EQ(appDesktopEntryFileName(), "app.corvane.desktop.desktop");
}

TEST(AppDesktopEntry, FieldsComeFromTheBundle) {
  TemporaryDirectory folder;
  struct Case {
    const char* what;
    std::map<std::string, std::string> changes;  // an empty value removes the key
    std::string name;
    fs::path icon;  // relative to the bundle; empty: none
  } cases[] = {
      {"every key", {}, "Corvane Desk", "Contents/Resources/Corvane.png"},
      {"no name", {{"CFBundleName", ""}}, "Corvane", "Contents/Resources/Corvane.png"},
      {"no icon", {{"CFBundleIconFile", ""}}, "Corvane Desk", ""},
      {"an icon outside the resources", {{"CFBundleIconFile", "../../x.png"}}, "Corvane Desk", ""},
  };
  int index = 0;
  for (const Case& row : cases) {
    // A fresh copy for each row keeps one row's changes out of the next.
    std::map<std::string, std::string> keys = sampleKeys;
    for (const auto& [key, value] : row.changes) {
      if (value.empty()) {
        keys.erase(key);
      } else {
        keys[key] = value;
      }
    }
    // The index gives each row its own parent folder (0/Corvane.app, 1/Corvane.app and so on),
    // while the bundle's own name stays the same.
    const fs::path app = writeBundle(folder / std::to_string(index++) / "Corvane.app", keys);
    const std::optional<platform::DesktopEntry> entry = appDesktopEntry(app);
    EXPECT_EQ(entry->name, row.name) << row.what;
    EXPECT_EQ(entry->executable, app / "Contents/MacOS/Corvane") << row.what;
    // The empty case needs its own branch: app / "" is the bundle's path with a slash at the end,
    // not an empty path.
    EXPECT_EQ(entry->icon, row.icon.empty() ? fs::path() : app / row.icon) << row.what;
    EXPECT_EQ(entry->windowClass, "Corvane") << row.what;
    EXPECT_FALSE(entry->categories.empty()) << row.what;
  }

  std::map<std::string, std::string> noProgram = sampleKeys;
  noProgram.erase("CFBundleExecutable");
  const fs::path noProgramApp = writeBundle(folder / "no-program/Corvane.app", noProgram);
  // This call proves that the bundle is refused, so the try block below needs no check for a
  // missing exception and looks only at the reason.
  EXPECT_EQ(testing::outcomeOf([&] { appDesktopEntry(noProgramApp); }), "failed");
  try {
    appDesktopEntry(noProgramApp);
  } catch (const InstallerFailureError& error) {
    EXPECT_EQ(error.reason(), "the Info.plist of " + noProgramApp.string() +
                                  " names no program (CFBundleExecutable, a plain file name)");
  }
  try {
    appDesktopEntry(folder / "missing/Corvane.app");
    ADD_FAILURE() << "a missing bundle gave an entry";
  } catch (const FileSystemError& error) {
    // A bundle that is not there is reported as a file system error with its number and path,
    // unlike one that is there but names no program.
    EXPECT_EQ(error.errorNumber(), ENOENT);
    EXPECT_EQ(error.path(), folder / "missing/Corvane.app/Contents/Info.plist");
  }
}

TEST(AppDesktopEntry, WrittenIntoAFolderItMakesAndValid) {
  TemporaryDirectory folder;
  // The space in "a home" makes the quotes of the Exec line matter. The search below includes both
  // quotes and the line's end, so it also fails if anything follows the program.
  const fs::path app = writeBundle(folder / "a home/Applications/Corvane.app", sampleKeys);
  const fs::path entries = folder / "a home/.local/share/applications";
  writeAppDesktopEntry(app, entries);
  const fs::path file = entries / "app.corvane.desktop.desktop";
  ASSERT_TRUE(fs::is_regular_file(file));
  const std::string text = testing::readFile(file);
  EXPECT_NE(text.find("Exec=\"" + (app / "Contents/MacOS/Corvane").string() + "\"\n"),
            std::string::npos)
      << text;
  // The system's own validator judges the whole file; it must be installed at this path. Its
  // output is shown when the status is not 0.
  const testing::ProgramRun run =
      testing::runProgram("/usr/bin/desktop-file-validate", {file.string()});
  EXPECT_EQ(run.status, 0) << run.output << run.error;
}

TEST(AppDesktopEntry, AFailureLeavesOneLogLineAndNoException) {
  TemporaryDirectory folder;
  const fs::path app = writeBundle(folder / "Corvane.app", sampleKeys);
  std::map<std::string, std::string> noProgramKeys = sampleKeys;
  noProgramKeys.erase("CFBundleExecutable");
  const fs::path noProgram = writeBundle(folder / "no-program/Corvane.app", noProgramKeys);
  // The first two rows break the bundle, the last two the folder. "$XDG_DATA_HOME/applications" is
  // passed as literal text and is therefore a relative path; the last folder lies beneath a
  // regular file, where none can be made.
  struct Case {
    const char* what;
    fs::path app;
    fs::path entries;
    const char* says;
  } cases[] = {
      {"unreadable bundle", folder / "missing.app", folder / "menu",
       "Contents/Info.plist: No such file or directory"},
      {"a bundle naming no program", noProgram, folder / "menu", "names no program"},
      {"no home", app, "$XDG_DATA_HOME/applications", "not absolute"},
      {"a file in the folder's place", app, folder / "Corvane.app/Contents/Info.plist/x",
       "cannot be written"},
  };
  for (const Case& row : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(writeAppDesktopEntry(row.app, row.entries)) << row.what;
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Corvane installer: desktopEntry: "), std::string::npos)
        << row.what << ": " << log;
    EXPECT_NE(log.find(row.says), std::string::npos) << row.what << ": " << log;
    // The first newline must be the last character, which means one line. An empty log would pass
    // here, since find gives npos and 0 - 1 wraps to the same value, but the two searches above
    // rule it out.
    EXPECT_EQ(log.find('\n'), log.size() - 1) << row.what << ": " << log;
  }
}

TEST(AppDesktopEntry, NoEntryFolderMeansNoEntryAndNoLine) {
  TemporaryDirectory folder;
  const fs::path app = writeBundle(folder / "Corvane.app", sampleKeys);
  ::testing::internal::CaptureStderr();
  writeAppDesktopEntry(app, fs::path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The one item is the bundle's own folder, so nothing was written beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(AppDesktopEntry, AnUnwritableFolderIsLoggedAsUnprivilegedUser) {
  TemporaryDirectory folder;
  const fs::path app = writeBundle(folder / "Corvane.app", sampleKeys);
  const fs::path entries = folder / "menu";
  fs::create_directory(entries);
  // The other user must be able to pass through the parent folder to reach the bundle and the
  // menu. The menu folder gets 0555, which allows listing and entering but no new files.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(entries.c_str(), 0555), 0);
  // As root the permission would not be checked: the body runs as the unprivileged user.
  const testing::ChildOutcome outcome = testing::runAsUnprivilegedUser([&] {
    ::testing::internal::CaptureStderr();
    writeAppDesktopEntry(app, entries);
    return ::testing::internal::GetCapturedStderr();
  });
  if (!outcome.result) {
    GTEST_SKIP() << "cannot run as the unprivileged user: " << outcome.problem;
  }
  // The log was captured in the child and came back as its result; the folder is checked from
  // here.
  EXPECT_NE(outcome.result->find("Permission denied"), std::string::npos) << *outcome.result;
  EXPECT_TRUE(fs::is_empty(entries));
}

}  // namespace
}  // namespace corvane
