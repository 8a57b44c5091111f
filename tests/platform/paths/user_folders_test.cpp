/*
 * Checks how the user's home, data home and configured folders are worked out from environment
 * values, with fallbacks when a value cannot be used. The first tests pass the values as
 * arguments, so they need no change to the environment. The last one sets real variables in a
 * child process and resolves a whole Settings object there. Expected fallback homes come from the
 * password database, read independently through passwordHome.
 */
#include "platform/paths/user_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/process/child_process.h"
#include "tests/support/temporary_directory.h"

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// The effective user, since ownership of the folders is judged against the id passed in, and
// folders made by this process belong to it.
std::uint32_t me() {
  return static_cast<std::uint32_t>(::geteuid());
}

// getpwuid returns storage that a later call may overwrite, so the folder is copied into a path at
// once. An unknown user gives an empty path.
fs::path passwordHome(std::uint32_t user) {
  const struct passwd* entry = ::getpwuid(static_cast<uid_t>(user));
  return entry != nullptr ? fs::path(entry->pw_dir) : fs::path();
}

TEST(UserFolders, SettingsResolveAgainstTheHomeAndTheDataHome) {
  const fs::path home = "/home/a user";
  const fs::path dataHome = "/data home";
  struct Case {
    const char* setting;
    fs::path home;
    fs::path dataHome;
    fs::path expected;
  } cases[] = {
      {"~/Applications", home, dataHome, "/home/a user/Applications"},
      {"~/Apps/Installed", home, dataHome, "/home/a user/Apps/Installed"},
      {"$XDG_DATA_HOME/applications", home, dataHome, "/data home/applications"},
      {"/srv/Applications", home, dataHome, "/srv/Applications"},
      // No home to resolve in: the setting stays relative, and whoever uses it refuses it.
      {"~/Applications", "", "", "~/Applications"},
      {"$XDG_DATA_HOME/applications", home, "", "$XDG_DATA_HOME/applications"},
      // Only a leading "~/" means the home.
      {"~user/Applications", home, dataHome, "~user/Applications"},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(resolveUserFolder(row.setting, row.home, row.dataHome), row.expected) << row.setting;
  }
}

TEST(UserFolders, HomeComesFromHomeOnlyWhenItIsAnAbsoluteFolderOfTheUser) {
  TemporaryDirectory folder;
  const fs::path mine = folder / "my home";
  fs::create_directory(mine);
  testing::writeFile(folder / "a file", "x");
  const fs::path database = passwordHome(me());
  // An empty path here would leave the fallback rows below with no real home to compare against.
  ASSERT_FALSE(database.empty()) << "the test's user has no password database entry";

  struct Case {
    const char* what;
    std::string variable;
    // Keeps a variable that is not set (a null pointer) apart from one set to empty text. Both
    // lead to the database's home, but they arrive as different arguments.
    bool unset;
    fs::path expected;
  } cases[] = {
      {"the user's own folder, with a space", mine.string(), false, mine},
      {"unset", "", true, database},
      {"empty", "", false, database},
      {"relative", "my home", false, database},
      {"missing", (folder / "nowhere").string(), false, database},
      {"a file", (folder / "a file").string(), false, database},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(userHome(row.unset ? nullptr : row.variable.c_str(), me()), row.expected) << row.what;
  }
}

TEST(UserFolders, RootWithAnotherUsersHomeResolvesIntoRootsOwnHome) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can give a folder to another user";
  }
  TemporaryDirectory folder;
  const fs::path theirs = folder / "their home";
  fs::create_directory(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), testing::unprivilegedUser, testing::unprivilegedGroup), 0);

  EXPECT_EQ(userHome(theirs.c_str(), 0), passwordHome(0));
  // The data home is given as "/root/.local/share" although the variable names a folder that
  // exists: it belongs to another user, so the fallback under the given home applies.
  EXPECT_EQ(userDataHome(theirs.c_str(), "/root", 0), fs::path("/root/.local/share"));
  // The owner of that folder takes it as its home.
  EXPECT_EQ(userHome(theirs.c_str(), testing::unprivilegedUser), theirs);
}

TEST(UserFolders, DataHomeFallsBackToTheHomesLocalShare) {
  TemporaryDirectory folder;
  const fs::path data = folder / "data";
  fs::create_directory(data);
  // Need not exist: the fallback only joins ".local/share" to it. With an empty home there is
  // nothing to join to, and the result is empty rather than a relative path.
  const fs::path home = "/home/someone";
  struct Case {
    const char* what;
    const char* variable;
    fs::path home;
    fs::path expected;
  } cases[] = {
      {"the user's own folder", data.c_str(), home, data},
      {"unset", nullptr, home, "/home/someone/.local/share"},
      {"relative", "data", home, "/home/someone/.local/share"},
      {"missing", "/nowhere/at/all", home, "/home/someone/.local/share"},
      {"unset, and no home", nullptr, "", ""},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(userDataHome(row.variable, row.home, me()), row.expected) << row.what;
  }
}

TEST(UserFolders, TheProcessSettingsResolveForTheEffectiveUser) {
  TemporaryDirectory folder;
  const fs::path home = folder / "home of mine";
  fs::create_directory(home);
  // In a child, so that the test process's environment stays as it was.
  const testing::ChildOutcome outcome = testing::runInChild(
      [] { return std::string(); },
      [&] {
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        Settings settings;
        settings.applicationsFolder = "~/Applications";
        settings.desktopEntryFolder = "$XDG_DATA_HOME/applications";
        // Rewrites both settings in place. With XDG_DATA_HOME unset, the second goes through HOME
        // first: "$XDG_DATA_HOME/applications" becomes "<home>/.local/share/applications".
        resolveUserFolders(settings);
        // The child hands back a single string, so the two paths travel joined by "|" and are
        // compared in the same form.
        return settings.applicationsFolder.string() + "|" + settings.desktopEntryFolder.string();
      });
  ASSERT_TRUE(outcome.result) << outcome.problem;
  EXPECT_EQ(*outcome.result,
            (home / "Applications").string() + "|" + (home / ".local/share/applications").string());
}

}  // namespace
}  // namespace corvane::platform
