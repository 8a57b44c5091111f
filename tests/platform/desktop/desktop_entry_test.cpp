/*
 * Pins how a desktop entry is built as text and how it is put on disk. The first tests go from the
 * quoting of one Exec argument to the whole formatted entry, then hand that text to the system's
 * validator as an independent judge. The later tests write entries into temporary folders and look
 * at inode numbers, modes and folder listings, because the content alone can't tell a skipped
 * write, a rewrite in place and a rename apart.
 */
#include "platform/desktop/desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/errors.h"
#include "tests/support/process/child_process.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tools/run_program.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

DesktopEntry sampleEntry(const fs::path& app) {
  DesktopEntry entry;
  entry.name = "Corvane";
  entry.executable = app / "Contents/MacOS/Corvane";
  entry.icon = app / "Contents/Resources/Corvane.png";
  entry.windowClass = "Corvane";
  entry.categories = "Utility;";
  return entry;
}

// Stands for a file's identity: the number stays the same while the file is left alone or written
// in place, and changes when another file is renamed over it. It follows links, so it is meant for
// regular files.
ino_t inodeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    names.push_back(item.path().filename().string());
  }
  return names;
}

// Each row is one argument before and after quoting. A double quote, dollar sign, backtick and
// backslash each gain a backslash, while a percent sign is doubled, since a single one starts a
// field code in Exec. A space needs nothing beyond the surrounding quotes.
TEST(DesktopEntry, ExecArgumentsAreQuotedAsTheSpecificationRequires) {
  struct Case {
    const char* argument;
    const char* quoted;
  } cases[] = {
      {"/opt/Corvane", R"("/opt/Corvane")"},
      {"/home/a user/Applications/Corvane.app", R"("/home/a user/Applications/Corvane.app")"},
      {R"(/home/say "hi")", R"("/home/say \"hi\"")"},
      {"/home/$HOME/`id`", R"("/home/\$HOME/\`id\`")"},
      {R"(/home/back\slash)", R"("/home/back\\slash")"},
      {"/home/100%/x", R"("/home/100%%/x")"},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(quoteExecArgument(row.argument), row.quoted) << row.argument;
  }
}

// Compares the whole text, so the order of the keys is pinned too. Exec carries quotes around the
// path but TryExec and Icon do not, since they hold a plain path and not a command line.
TEST(DesktopEntry, TheFileNamesTheProgramIconAndWindowClass) {
  const fs::path app = "/home/a user/Applications/Corvane.app";
  EXPECT_EQ(formatDesktopEntry(sampleEntry(app)),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.4\n"
            "Name=Corvane\n"
            "Exec=\"/home/a user/Applications/Corvane.app/Contents/MacOS/Corvane\"\n"
            "TryExec=/home/a user/Applications/Corvane.app/Contents/MacOS/Corvane\n"
            "Icon=/home/a user/Applications/Corvane.app/Contents/Resources/Corvane.png\n"
            "Terminal=false\n"
            "Categories=Utility;\n"
            "StartupWMClass=Corvane\n");

  // A backslash is escaped once for the Exec quoting and once more as a string value; string
  // values keep a newline and a leading space.
  DesktopEntry odd = sampleEntry(R"(/home/x\y)");
  odd.name = " Two\nlines";
  const std::string text = formatDesktopEntry(odd);
  // One backslash in the path becomes two by the Exec quoting and four by the string escaping,
  // which is what the raw string shows. TryExec below skips the first step and ends with two.
  EXPECT_NE(text.find(R"(Exec="/home/x\\\\y/Contents/MacOS/Corvane")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(TryExec=/home/x\\y/Contents/MacOS/Corvane)"), std::string::npos) << text;
  // The leading space becomes \s and the newline \n, so the name stays on one line and can't start
  // a new key.
  EXPECT_NE(text.find("Name=\\sTwo\\nlines\n"), std::string::npos) << text;
}

TEST(DesktopEntry, TheValidatorAcceptsEntriesOfAwkwardPaths) {
  TemporaryDirectory folder;
  // Between them these paths hold a space, a percent sign, double quotes, a dollar sign and
  // backticks, so the quoting and the string escaping are judged together.
  for (const char* home : {"/home/plain", "/home/a user", "/home/100% \"sure\"", "/home/$x`y`"}) {
    const fs::path file = folder / "app.corvane.desktop.desktop";
    testing::writeFile(file, formatDesktopEntry(sampleEntry(fs::path(home) / "Corvane.app")));
    const testing::ProgramRun run =
        testing::runProgram("/usr/bin/desktop-file-validate", {file.string()});
    EXPECT_EQ(run.status, 0) << home << "\n" << run.output << run.error;
    // The output must be empty as well, because the validator can print warnings and still exit
    // with 0.
    EXPECT_EQ(run.output + run.error, "") << home;
  }
}

TEST(DesktopEntry, WritingMakesTheFolderAndRewritesOnlyADifferentEntry) {
  TemporaryDirectory folder;
  const fs::path entries = folder / "home/.local/share/applications";
  const fs::path file = entries / "app.corvane.desktop.desktop";
  const std::string first = formatDesktopEntry(sampleEntry("/home/a/Corvane.app"));
  const std::string second = formatDesktopEntry(sampleEntry("/home/b/Corvane.app"));

  // Several levels of the path are absent at this point, so the write has to make them first. True
  // means that a file was written.
  EXPECT_TRUE(writeDesktopEntryFile(entries, "app.corvane.desktop.desktop", first));
  EXPECT_EQ(testing::readFile(file), first);
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  // The mask drops the file type bits. The entry has to be readable by others.
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  const ino_t written = inodeOf(file);

  // The same text again must report false and leave the file alone.
  EXPECT_FALSE(writeDesktopEntryFile(entries, "app.corvane.desktop.desktop", first));
  EXPECT_EQ(inodeOf(file), written) << "an unchanged entry was written again";

  EXPECT_TRUE(writeDesktopEntryFile(entries, "app.corvane.desktop.desktop", second));
  EXPECT_EQ(testing::readFile(file), second);
  // The old file still exists while its replacement is being made, so the two can't share an inode
  // number. An equal number here would mean that the old file was opened and overwritten, where a
  // reader could see half an entry.
  EXPECT_NE(inodeOf(file), written) << "the entry was rewritten in place, not renamed over";
  // A temporary file used for the rename must not stay behind, as it would show up as a second
  // name.
  EXPECT_EQ(namesIn(entries), std::vector<std::string>{"app.corvane.desktop.desktop"});
}

TEST(DesktopEntry, ALinkInTheEntrysPlaceIsReplacedNotFollowed) {
  TemporaryDirectory folder;
  const fs::path entries = folder / "applications";
  fs::create_directory(entries);
  testing::writeFile(folder / "elsewhere", "someone else's file");
  fs::create_symlink(folder / "elsewhere", entries / "app.corvane.desktop.desktop");
  // Writing through the link would change the file elsewhere and leave the link standing. The two
  // checks below rule out both.
  EXPECT_TRUE(writeDesktopEntryFile(entries, "app.corvane.desktop.desktop", "[Desktop Entry]\n"));
  EXPECT_FALSE(fs::is_symlink(entries / "app.corvane.desktop.desktop"));
  EXPECT_EQ(testing::readFile(folder / "elsewhere"), "someone else's file");
}

TEST(DesktopEntry, AFolderThatRefusesWritingFailsAndLeavesNothing) {
  TemporaryDirectory folder;
  const fs::path entries = folder / "applications";
  fs::create_directory(entries);
  // The unprivileged user must be able to pass through the parent. Otherwise the same EACCES would
  // come from reaching the folder and not from writing in it.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(entries.c_str(), 0555), 0);
  // As root the permission would not be checked: the body runs as the unprivileged user.
  const testing::ChildOutcome outcome = testing::runAsUnprivilegedUser([&] {
    try {
      writeDesktopEntryFile(entries, "app.corvane.desktop.desktop", "[Desktop Entry]\n");
      // The outcome comes back as text, so a write that wrongly succeeds gives a word that can't
      // equal an error number.
      return std::string("written");
    } catch (const FileSystemError& error) {
      return std::to_string(error.errorNumber());
    }
  });
  if (!outcome.result) {
    GTEST_SKIP() << "cannot run as the unprivileged user: " << outcome.problem;
  }
  EXPECT_EQ(*outcome.result, std::to_string(EACCES));
  // The refused write must not leave a partial or temporary file either.
  EXPECT_TRUE(namesIn(entries).empty());
}

}  // namespace
}  // namespace corvane::platform
