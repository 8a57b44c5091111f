// The user's own folders end to end: an applications folder the installer makes when a new home
// has none, and the desktop entry that puts the installed app in the menu. corvane-headless runs
// as the unprivileged user with a home of its own in the test's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/headless_process.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/apps/sample_apps.h"
#include "tests/support/release_server/release_server.h"
#include "tests/support/tools/run_program.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

// Gives "" for a run without output, where back() would be undefined, so a comparison simply
// fails.
std::string lastLine(const HeadlessOutcome& outcome) {
  return outcome.lines.empty() ? "" : outcome.lines.back();
}

// Needs root to switch users at all, then tries a harmless start as that user and goes by its exit
// status.
bool canRunAsNobody(const fs::path& temporary) {
  if (::geteuid() != 0) {
    return false;
  }
  HeadlessProcess probe({{"--help"}, temporary, nobody});
  return probe.wait() == 0;
}

// Changes this one item, not what lies in it, and a link rather than its target. A failed ASSERT
// returns to the caller, which carries on.
void giveTo(const fs::path& path, uid_t user) {
  ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path;
}

struct Status {
  uid_t owner = 0;
  mode_t mode = 0;
};
// lstat describes a link itself, so a link never passes for the folder it points to. The mask
// drops the file type and keeps the permission bits: 040755 becomes 0755. If lstat fails, the
// failure is recorded and zeros are returned.
Status statusOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return {status.st_uid, static_cast<mode_t>(status.st_mode & 07777)};
}

// A world whose installer runs as the unprivileged user, with a home of its own ("a home",
// with a space) that holds no applications folder yet.
class UserFolders : public ::testing::Test {
 protected:
  UserFolders() : server(world.tree(), world.credentials()) {}

  // A skip here also keeps the test's body from running. The home is handed over after root makes
  // it, so the user can create folders in it. Nothing is put inside: the tests decide what exists
  // there.
  void SetUp() override {
    if (!canRunAsNobody(world.temporary())) {
      GTEST_SKIP() << "needs root to run the installer as uid 65534, and a build tree it can reach";
    }
    world.publish("2.0.0", server.origin());
    fs::create_directory(home());
    giveTo(home(), nobody);
    giveTo(world.temporary(), nobody);
  }

  // The space runs through all the paths below it, so the desktop entry has to cope with it too.
  fs::path home() const { return world.folder() / "a home"; }
  fs::path applications() const { return home() / "Applications"; }
  fs::path entries() const { return home() / ".local/share/applications"; }
  fs::path entry() const { return entries() / "app.corvane.desktop.desktop"; }

  // The driver with the world's settings, but these two folders in place of the world's own.
  HeadlessOutcome install(const fs::path& applicationsFolder, const fs::path& entryFolder) const {
    const std::vector<std::string> world_ = world.headlessArguments(server.origin());
    std::vector<std::string> arguments;
    // Walks the arguments as option and value pairs, so it relies on every option of the world
    // having a value. With six arguments, i is 0, 2 and 4. The two folder options are dropped with
    // their values, so each is given only once in the end.
    for (std::size_t i = 0; i + 1 < world_.size(); i += 2) {
      if (world_[i] != "--applications" && world_[i] != "--desktop-entries") {
        arguments.insert(arguments.end(), {world_[i], world_[i + 1]});
      }
    }
    arguments.insert(arguments.end(), {"--applications", applicationsFolder.string(),
                                       "--desktop-entries", entryFolder.string()});
    return runHeadlessToEnd({arguments, world.temporary(), nobody});
  }

  // Declared before the server, whose constructor uses the world's tree and credentials.
  ReleaseWorld world;
  ReleaseServer server;
};

// Starts from a home with neither folder and checks both that the installer makes them for the
// user and that the menu entry points to the app in the new one.
TEST_F(UserFolders, AMissingApplicationsFolderIsMadeAndTheAppLandsInTheMenu) {
  ASSERT_FALSE(fs::exists(applications()));
  const HeadlessOutcome outcome = install(applications(), entries());
  ASSERT_EQ(outcome.status, 0) << outcome.errors;
  EXPECT_EQ(lastLine(outcome), "result ok");

  const Status made = statusOf(applications());
  EXPECT_EQ(made.owner, nobody);
  // The exact mode: others may enter and read the folder, but only its owner may write.
  EXPECT_EQ(made.mode, 0755u);
  EXPECT_EQ(bundleVersion(applications() / "Corvane.app"), "2.0.0");
  EXPECT_FALSE(processesRunningFrom(applications() / "Corvane.app").empty());
  EXPECT_NE(outcome.errors.find("applicationsFolder: made " + applications().string()),
            std::string::npos)
      << outcome.errors;

  // The menu's entry: in a folder made for the user, naming the installed program.
  ASSERT_TRUE(fs::is_regular_file(entry())) << outcome.errors;
  EXPECT_EQ(statusOf(entries()).owner, nobody);
  const std::string text = readFile(entry());
  const fs::path program = applications() / "Corvane.app/Contents/MacOS/Corvane";
  // The command is quoted because the path contains a space, which would otherwise split it into
  // two words. TryExec holds a plain path and stays unquoted.
  EXPECT_NE(text.find("Exec=\"" + program.string() + "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TryExec=" + program.string() + "\n"), std::string::npos) << text;
  EXPECT_NE(
      text.find("Icon=" + (applications() / "Corvane.app/Contents/Resources/Corvane.png").string() +
                "\n"),
      std::string::npos)
      << text;
  const ProgramRun validated = runProgram("/usr/bin/desktop-file-validate", {entry().string()});
  EXPECT_EQ(validated.status, 0) << validated.output << validated.error;
}

// Four folders that cannot be used, each for another reason. Every one must end in
// permissionDenied straight after checking, name the folder in the errors and leave no menu entry.
TEST_F(UserFolders, WhatCannotServeAsTheApplicationsFolderIsRefusedBeforeAnyRequest) {
  const fs::path elsewhere = world.folder() / "elsewhere";
  fs::create_directory(elsewhere);
  giveTo(elsewhere, nobody);
  // Each row prepares its own folder just before its run. SetUp lets the test go on only as root,
  // so whatever prepare() creates belongs to root, and mode 0755 shuts the unprivileged user out
  // of writing.
  struct Case {
    const char* what;
    fs::path folder;
    std::function<void()> prepare;
  } cases[] = {
      {"a home that is missing", world.folder() / "no home/Applications", [] {}},
      {"a home the user cannot write", world.folder() / "root's home/Applications",
       [&] {
         fs::create_directory(world.folder() / "root's home");
         ::chmod((world.folder() / "root's home").c_str(), 0755);
       }},
      {"a folder the user cannot write", home() / "Root's Applications",
       [&] {
         fs::create_directory(home() / "Root's Applications");
         ::chmod((home() / "Root's Applications").c_str(), 0755);
       }},
      {"a link as the folder", home() / "Linked Applications",
       [&] { fs::create_directory_symlink(elsewhere, home() / "Linked Applications"); }},
  };
  for (const Case& row : cases) {
    row.prepare();
    const HeadlessOutcome outcome = install(row.folder, entries());
    EXPECT_EQ(outcome.status, 1) << row.what;
    EXPECT_EQ(outcome.lines, (std::vector<std::string>{"checking", "result permissionDenied"}))
        << row.what << ": " << outcome.errors;
    EXPECT_NE(outcome.errors.find(row.folder.string()), std::string::npos)
        << row.what << ": " << outcome.errors;
    EXPECT_FALSE(fs::exists(entry())) << row.what;
  }
  // The link's target belongs to the user and could have been written, so its being empty shows
  // that nothing was placed through the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A user who moved ~/Applications to a second disk with a link of their own: the link is
// resolved once, the app lands where it leads, the log names both, and the next run updates it.
TEST_F(UserFolders, TheUsersOwnLinkAsTheFolderIsFollowed) {
  const fs::path disk = world.folder() / "second disk";
  const fs::path moved = disk / "apps";
  fs::create_directories(moved);
  giveTo(disk, nobody);
  giveTo(moved, nobody);
  fs::create_directory_symlink(moved, applications());
  giveTo(applications(), nobody);

  for (const char* version : {"2.0.0", "2.1.0"}) {
    SCOPED_TRACE(version);
    if (std::string(version) != "2.0.0") {
      world.publish(version, server.origin());
      stopProcessesBelow(world.folder().path());
    }
    const HeadlessOutcome outcome = install(applications(), entries());
    ASSERT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(lastLine(outcome), "result ok");
    EXPECT_EQ(bundleVersion(moved / "Corvane.app"), version);
    EXPECT_TRUE(fs::is_symlink(applications()));
    EXPECT_NE(outcome.errors.find("applicationsFolder: " + applications().string() +
                                  " is a link to " + moved.string()),
              std::string::npos)
        << outcome.errors;
    EXPECT_NE(
        readFile(entry()).find("Exec=\"" + (moved / "Corvane.app/Contents/MacOS/Corvane").string()),
        std::string::npos);
  }
  stopProcessesBelow(world.folder().path());
}

// A link that is not the user's own, or that leads to a folder of someone else's, is refused
// for what it is, before any request.
TEST_F(UserFolders, ALinkOfAnotherUsersOrToAnotherUsersFolderIsRefused) {
  const fs::path theirs = world.folder() / "theirs";
  const fs::path mine = world.folder() / "mine";
  fs::create_directory(theirs);
  fs::create_directory(mine);
  giveTo(mine, nobody);
  constexpr uid_t another = 4502;
  struct Case {
    const char* what;
    fs::path target;
    uid_t linkOwner;
    std::string reason;
  } cases[] = {
      {"another user's link to the user's folder", mine, another,
       " is a symbolic link of user 4502 to " + mine.string() + " of user 65534"},
      {"the user's link to root's folder", theirs, nobody,
       " is a symbolic link of user 65534 to " + theirs.string() + " of user 0"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    fs::remove(applications());
    fs::create_directory_symlink(row.target, applications());
    giveTo(applications(), row.linkOwner);
    const HeadlessOutcome outcome = install(applications(), entries());
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.lines, (std::vector<std::string>{"checking", "result permissionDenied"}))
        << outcome.errors;
    EXPECT_NE(
        outcome.errors.find("the applications folder " + applications().string() + row.reason),
        std::string::npos)
        << outcome.errors;
    EXPECT_TRUE(fs::is_empty(row.target));
  }
}

TEST_F(UserFolders, AFailedAttemptWritesNoEntry) {
  // A release whose app ends at once: placed, launched, found gone, rolled back.
  world.publish("3.0.0", server.origin(), TestApp::exitsAtOnce);
  // The applications folder may have been made by this run, so only the app and the entry are
  // checked for absence below.
  const HeadlessOutcome outcome = install(applications(), entries());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(lastLine(outcome), "result failed") << outcome.errors;
  EXPECT_FALSE(fs::exists(applications() / "Corvane.app"));
  EXPECT_FALSE(fs::exists(entries() / "app.corvane.desktop.desktop"));
}

TEST_F(UserFolders, AnEntryFolderTheUserCannotWriteStillInstallsAndSaysWhy) {
  // Run as root, this also creates the missing parents as root's. The user can pass through them
  // but cannot add a file to the last one.
  fs::create_directories(entries());
  ::chmod(entries().c_str(), 0755);  // root's, as a careless sudo may leave it
  const HeadlessOutcome outcome = install(applications(), entries());
  // The menu entry is an extra: without it the app is still installed and the run succeeds, with
  // the reason left in the errors.
  ASSERT_EQ(outcome.status, 0) << outcome.errors;
  EXPECT_EQ(lastLine(outcome), "result ok");
  EXPECT_EQ(bundleVersion(applications() / "Corvane.app"), "2.0.0");
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_NE(outcome.errors.find("Corvane installer: desktopEntry: the desktop entry " +
                                entry().string() + " cannot be written"),
            std::string::npos)
      << outcome.errors;
}

}  // namespace
}  // namespace corvane::testing
