// Installers side by side: two at once on one applications folder, another user's running copy
// of the app, which must not stop this user's installation, and the installation lock, which no
// other user can take.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/apps/process_bundle.h"
#include "tests/e2e/headless_process.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/apps/other_users_copy.h"
#include "tests/support/apps/sample_apps.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/polling/eventually.h"
#include "tests/support/process/child_process.h"
#include "tests/support/release_server/release_server.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

std::string resultOf(const HeadlessProcess& process) {
  const auto lines = process.lines();
  return lines.empty() ? "no output" : lines.back();
}

TEST(ConcurrentInstallers, TwoAtOnceOnOneFolderLeaveOneInstallation) {
  ReleaseWorld world;
  ReleaseServer server(world.tree(), world.credentials());
  world.publish("2.0.0", server.origin());
  world.installPrevious("1.0.0");
  const HeadlessRun run{world.headlessArguments(server.origin()), world.temporary(), std::nullopt};

  HeadlessProcess first(run);
  HeadlessProcess second(run);
  const int firstStatus = first.wait();
  const int secondStatus = second.wait();
  std::vector<std::string> results = {resultOf(first), resultOf(second)};
  std::sort(results.begin(), results.end());
  stopProcessesBelow(world.folder().path());

  // One of them installs. The other stops at the lock, or at the app the first one launched, or
  // (if it came late enough) installs again over the first.
  EXPECT_TRUE(firstStatus == 0 || secondStatus == 0) << results[0] << " / " << results[1];
  EXPECT_TRUE(results == (std::vector<std::string>{"result failed", "result ok"}) ||
              results == (std::vector<std::string>{"result closeApp", "result ok"}) ||
              results == (std::vector<std::string>{"result ok", "result ok"}))
      << results[0] << " / " << results[1] << "\n"
      << first.errorOutput() << second.errorOutput();
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
  EXPECT_EQ(stagingDirectories(world.applications()), std::vector<fs::path>{});
  EXPECT_EQ(installerItems(world.temporary()), std::vector<fs::path>{});
  EXPECT_TRUE(installationLockIsFree(world.applications()));
}

TEST(ConcurrentInstallers, AnotherUsersRunningCopyDoesNotBlock) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a copy of the app as uid 65534";
  }
  ReleaseWorld world;
  ReleaseServer server(world.tree(), world.credentials());
  world.publish("2.0.0", server.origin());
  world.installPrevious("1.0.0");
  // The other user reaches its copy through the world's folder.
  ASSERT_EQ(::chmod(world.folder().path().c_str(), 0755), 0);
  const fs::path theirs = world.folder() / "theirs/Corvane.app";
  copyApp(TestApp::window, theirs);
  const OtherUsersCopy running(theirs);
  ASSERT_TRUE(running.started()) << "the other user's copy did not start";

  HeadlessProcess installer(
      {world.headlessArguments(server.origin()), world.temporary(), std::nullopt});
  const int status = installer.wait();
  EXPECT_EQ(status, 0) << resultOf(installer) << "\n" << installer.errorOutput();
  EXPECT_EQ(resultOf(installer), "result ok");
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
  stopProcessesBelow(world.applications());
}

// Runs as root can be told apart from runs as the folder's owner only where root is there to
// start the owner's.
bool canRunAsNobody(const fs::path& temporary) {
  if (::geteuid() != 0) {
    return false;
  }
  HeadlessProcess probe({{"--help"}, temporary, unprivilegedUser});
  return probe.wait() == 0;
}

void giveTree(const fs::path& root, uid_t user) {
  ASSERT_EQ(::lchown(root.c_str(), user, user), 0) << root;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
  }
}

// Another user who can read the applications folder holds a lock on the folder itself, as it
// could on anything it can open: no installation waits for it, whoever runs it.
TEST(InstallationLock, AnotherUsersLockOnTheFolderBlocksNoOne) {
  ReleaseWorld world;
  if (!canRunAsNobody(world.temporary())) {
    GTEST_SKIP() << "needs root to run as other users, and a build tree they can reach";
  }
  ReleaseServer server(world.tree(), world.credentials());
  world.publish("2.0.0", server.origin());
  ASSERT_EQ(::chmod(world.folder().path().c_str(), 0755), 0);
  constexpr uid_t anotherUser = unprivilegedUser - 1;
  const struct Case {
    const char* name;
    std::optional<uid_t> installer;  // who runs it; the folder is theirs
    uid_t holder;                    // who holds the lock on the folder
  } cases[] = {
      {"a run as root", std::nullopt, unprivilegedUser},
      {"a run as the folder's owner", unprivilegedUser, anotherUser},
  };
  for (const auto& [name, installer, holder] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(world.destination());
    fs::remove(installationLockFile(world.applications()));
    world.installPrevious("1.0.0");
    const uid_t owner = installer.value_or(0);
    giveTree(world.applications(), owner);
    giveTree(world.temporary(), owner);
    ASSERT_EQ(::chmod(world.applications().c_str(), 0755), 0);
    const LockHoldingProcess theirs(world.applications(), holder);

    HeadlessProcess process(
        {world.headlessArguments(server.origin()), world.temporary(), installer});
    EXPECT_EQ(process.wait(), 0) << process.errorOutput();
    EXPECT_EQ(resultOf(process), "result ok");
    EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
    stopProcessesBelow(world.folder().path());
  }
}

// The lock file a run as root makes belongs to the folder's owner, whose own runs then use it,
// and root's again.
TEST(InstallationLock, RootThenTheOwnerThenRootAllInstall) {
  ReleaseWorld world;
  if (!canRunAsNobody(world.temporary())) {
    GTEST_SKIP() << "needs root to run as another user, and a build tree it can reach";
  }
  ReleaseServer server(world.tree(), world.credentials());
  world.publish("2.0.0", server.origin());
  ASSERT_EQ(::chmod(world.folder().path().c_str(), 0755), 0);
  giveTree(world.applications(), unprivilegedUser);
  giveTree(world.temporary(), unprivilegedUser);
  const fs::path lockFile = installationLockFile(world.applications());
  for (const std::optional<uid_t> installer :
       {std::optional<uid_t>(), std::optional<uid_t>(unprivilegedUser), std::optional<uid_t>()}) {
    SCOPED_TRACE(installer ? "the owner's run" : "root's run");
    // What a run as root installs belongs to root; the owner's run starts from an empty folder.
    fs::remove_all(world.destination());
    HeadlessProcess process(
        {world.headlessArguments(server.origin()), world.temporary(), installer});
    EXPECT_EQ(process.wait(), 0) << process.errorOutput();
    EXPECT_EQ(resultOf(process), "result ok");
    stopProcessesBelow(world.folder().path());
    struct stat status {};
    ASSERT_EQ(::lstat(lockFile.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_uid, unprivilegedUser);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_TRUE(installationLockIsFree(world.applications()));
  }
}

// The arguments of `world`'s driver with other applications and menu folders.
std::vector<std::string> argumentsWithFolders(const ReleaseWorld& world, const std::string& origin,
                                              const fs::path& applications,
                                              const fs::path& entries) {
  std::vector<std::string> arguments = world.headlessArguments(origin);
  for (std::size_t index = 0; index + 1 < arguments.size(); ++index) {
    if (arguments[index] == "--applications") {
      arguments[index + 1] = applications.string();
    } else if (arguments[index] == "--desktop-entries") {
      arguments[index + 1] = entries.string();
    }
  }
  return arguments;
}

// Whose `path` is, and its mode, as "uid mode".
std::string ownerAndMode(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return "missing";
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return std::to_string(status.st_uid) + " " + mode;
}

// The items below `root` (itself included) that do not belong to `user`.
std::vector<std::string> itemsNotOwnedBy(const fs::path& root, uid_t user) {
  std::vector<std::string> found;
  struct stat status {};
  if (::lstat(root.c_str(), &status) == 0 && status.st_uid != user) {
    found.push_back(root.string());
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (::lstat(entry.path().c_str(), &status) == 0 && status.st_uid != user) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// A run as root into a user's home, whose ~/Applications and ~/.local are missing, makes them
// for the user, with the modes a run of the user's own would give them, and places an app and an
// entry that belong to the user: the user's next run replaces the app, and so does root's.
TEST(InstallationLock, RootIntoAUsersMissingFoldersLeavesEverythingTheUsers) {
  ReleaseWorld world;
  if (!canRunAsNobody(world.temporary())) {
    GTEST_SKIP() << "needs root to run as another user, and a build tree it can reach";
  }
  ReleaseServer server(world.tree(), world.credentials());
  ASSERT_EQ(::chmod(world.folder().path().c_str(), 0755), 0);
  giveTree(world.temporary(), unprivilegedUser);
  const fs::path home = world.folder() / "home";
  fs::create_directory(home);
  ASSERT_EQ(::chown(home.c_str(), unprivilegedUser, unprivilegedGroup), 0);
  ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
  const fs::path applications = home / "Applications";
  const fs::path entries = home / ".local/share/applications";
  const fs::path app = applications / "Corvane.app";
  const fs::path entry = entries / "app.corvane.desktop.desktop";
  const std::vector<std::string> arguments =
      argumentsWithFolders(world, server.origin(), applications, entries);

  const struct Run {
    const char* version;
    std::optional<uid_t> installer;
  } runs[] = {{"2.0.0", std::nullopt}, {"2.1.0", unprivilegedUser}, {"2.2.0", std::nullopt}};
  for (const auto& [version, installer] : runs) {
    SCOPED_TRACE(std::string(installer ? "the user's run of " : "root's run of ") + version);
    world.publish(version, server.origin());
    HeadlessProcess process({arguments, world.temporary(), installer});
    EXPECT_EQ(process.wait(), 0) << process.errorOutput();
    EXPECT_EQ(resultOf(process), "result ok");
    stopProcessesBelow(world.folder().path());
    EXPECT_EQ(bundleVersion(app), version);
    EXPECT_EQ(ownerAndMode(applications), "65534 0755");
    EXPECT_EQ(ownerAndMode(home / ".local"), "65534 0700");
    EXPECT_EQ(ownerAndMode(home / ".local/share"), "65534 0700");
    EXPECT_EQ(ownerAndMode(entries), "65534 0700");
    EXPECT_EQ(ownerAndMode(entry), "65534 0644");
    EXPECT_EQ(itemsNotOwnedBy(app, unprivilegedUser), std::vector<std::string>{});
  }

  // An app that root's run of an earlier version left as root's: the user's exchange is refused,
  // and the reason names the app, not the folder.
  giveTree(app, 0);
  world.publish("2.3.0", server.origin());
  HeadlessProcess refused({arguments, world.temporary(), unprivilegedUser});
  EXPECT_NE(refused.wait(), 0);
  EXPECT_EQ(resultOf(refused), "result permissionDenied");
  EXPECT_NE(refused.errorOutput().find("(the installed app " + app.string() +
                                       " refuses it: it belongs to user 0"),
            std::string::npos)
      << refused.errorOutput();
  EXPECT_EQ(bundleVersion(app), "2.2.0");
  stopProcessesBelow(world.folder().path());
}

// A lock file that is not the owner's, or not a file, is refused with a reason naming it.
TEST(InstallationLock, ALockFileThatIsNotTheOwnersIsRefused) {
  ReleaseWorld world;
  ReleaseServer server(world.tree(), world.credentials());
  world.publish("2.0.0", server.origin());
  const fs::path lockFile = installationLockFile(world.applications());
  const struct Case {
    const char* name;
    std::function<void()> plant;
    std::string reason;
  } cases[] = {
      {"another user's file",
       [&] {
         writeFile(lockFile, "");
         ASSERT_EQ(::chown(lockFile.c_str(), unprivilegedUser, unprivilegedGroup), 0);
       },
       "belongs to user 65534, not to the applications folder's owner 0"},
      {"a link", [&] { fs::create_symlink(world.folder() / "elsewhere", lockFile); },
       "is a symbolic link"},
      {"a folder", [&] { fs::create_directory(lockFile); }, "is not a regular file"},
  };
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a file to another user";
  }
  for (const auto& [name, plant, reason] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(lockFile);
    plant();
    HeadlessProcess process(
        {world.headlessArguments(server.origin()), world.temporary(), std::nullopt});
    EXPECT_NE(process.wait(), 0);
    EXPECT_NE(process.errorOutput().find("the lock file " + lockFile.string() + " " + reason),
              std::string::npos)
        << process.errorOutput();
    EXPECT_FALSE(fs::exists(world.destination()));
  }
  fs::remove_all(lockFile);
}

// In a folder others may write, another user can plant anything under the lock file's name. In
// a sticky folder the owner's run removes the plant and makes its lock file; a folder that
// everyone may write and that is not sticky is refused for its mode, whatever lies in it.
TEST(InstallationLock, AnotherUsersPlantInASharedFolderBlocksNoOne) {
  ReleaseWorld world;
  if (!canRunAsNobody(world.temporary())) {
    GTEST_SKIP() << "needs root to run as other users, and a build tree they can reach";
  }
  ReleaseServer server(world.tree(), world.credentials());
  world.publish("2.0.0", server.origin());
  ASSERT_EQ(::chmod(world.folder().path().c_str(), 0755), 0);
  constexpr uid_t squatter = 4502;
  const fs::path lockFile = installationLockFile(world.applications());
  const struct Plant {
    const char* name;
    std::function<void()> plant;
  } plants[] = {
      {"a file",
       [&] {
         writeFile(lockFile, "");
         ASSERT_EQ(::chmod(lockFile.c_str(), 0644), 0);
       }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lockFile.c_str(), 0666), 0); }},
      {"a symbolic link", [&] { fs::create_symlink(world.folder() / "elsewhere", lockFile); }},
  };
  for (const mode_t mode : {mode_t{01777}, mode_t{0777}}) {
    for (const auto& [name, plant] : plants) {
      SCOPED_TRACE(std::string(name) +
                   (mode == 01777 ? " in a sticky folder" : " in a 0777 folder"));
      fs::remove_all(world.applications());
      fs::create_directories(world.applications());
      giveTree(world.applications(), unprivilegedUser);
      giveTree(world.temporary(), unprivilegedUser);
      ASSERT_EQ(::chmod(world.applications().c_str(), mode), 0);
      plant();
      ASSERT_EQ(::lchown(lockFile.c_str(), squatter, squatter), 0);

      HeadlessProcess process(
          {world.headlessArguments(server.origin()), world.temporary(), unprivilegedUser});
      const int status = process.wait();
      stopProcessesBelow(world.folder().path());
      if (mode == 01777) {
        EXPECT_EQ(status, 0) << process.errorOutput();
        EXPECT_EQ(resultOf(process), "result ok");
        EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
        EXPECT_NE(process.errorOutput().find("the lock file " + lockFile.string() + " is " + name +
                                             " of user 4502, removed"),
                  std::string::npos)
            << process.errorOutput();
        struct stat made {};
        ASSERT_EQ(::lstat(lockFile.c_str(), &made), 0);
        EXPECT_TRUE(S_ISREG(made.st_mode));
        EXPECT_EQ(made.st_uid, unprivilegedUser);
        EXPECT_EQ(made.st_mode & 07777, 0600u);
      } else {
        EXPECT_NE(status, 0);
        EXPECT_EQ(resultOf(process), "result permissionDenied");
        EXPECT_NE(process.errorOutput().find("the applications folder " +
                                             world.applications().string() + " has mode 0777"),
                  std::string::npos)
            << process.errorOutput();
        EXPECT_FALSE(fs::exists(world.destination()));
      }
    }
  }
  fs::remove_all(world.applications());
}

// A shared folder of root's: a normal user's run is refused before it makes anything, so that
// root's next run finds no file of that user's in its way.
TEST(InstallationLock, AUsersRunInRootsSharedFolderLeavesNothingForRoot) {
  ReleaseWorld world;
  if (!canRunAsNobody(world.temporary())) {
    GTEST_SKIP() << "needs root to run as another user, and a build tree it can reach";
  }
  ReleaseServer server(world.tree(), world.credentials());
  world.publish("2.0.0", server.origin());
  ASSERT_EQ(::chmod(world.folder().path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(world.applications().c_str(), 01777), 0);
  giveTree(world.temporary(), unprivilegedUser);
  const fs::path lockFile = installationLockFile(world.applications());

  HeadlessProcess users({world.headlessArguments(server.origin()), world.temporary(),
                         std::optional<uid_t>(unprivilegedUser)});
  EXPECT_NE(users.wait(), 0);
  EXPECT_EQ(resultOf(users), "result permissionDenied");
  EXPECT_NE(users.errorOutput().find("the applications folder " + world.applications().string() +
                                     " belongs to user 0; only that user, or root, can install "
                                     "into it"),
            std::string::npos)
      << users.errorOutput();
  EXPECT_FALSE(fs::exists(fs::symlink_status(lockFile)));
  stopProcessesBelow(world.folder().path());

  giveTree(world.temporary(), 0);
  HeadlessProcess roots(
      {world.headlessArguments(server.origin()), world.temporary(), std::nullopt});
  EXPECT_EQ(roots.wait(), 0) << roots.errorOutput();
  EXPECT_EQ(resultOf(roots), "result ok");
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
  stopProcessesBelow(world.folder().path());
}

}  // namespace
}  // namespace corvane::testing
