/*
 * Checks the move that puts a staged application in its final place, using real folders.
 * Constructing an AppPlacement inspects the destination and either refuses it or decides between
 * moving in and exchanging; apply() carries that out and rollback() undoes it. The tests recognise
 * a bundle by the text in its program file and by its inode number, which shows that it was moved
 * and not copied. Refusals that need special mounts or another user are produced in child
 * processes.
 */
#include "engine/placement/placement.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "foundation/failure.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/process/child_process.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// The marker becomes the content of the program file, so markerOf can later tell which bundle lies
// at a path.
void makeBundle(const fs::path& bundle, const std::string& identifier, const std::string& marker) {
  writeFile(bundle / "Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>" +
                identifier + "</string></dict></plist>\n");
  writeFile(bundle / "Contents/MacOS/Corvane", marker);
}

std::string markerOf(const fs::path& bundle) {
  return readFile(bundle / "Contents/MacOS/Corvane");
}

// A rename keeps the inode number, while a copy would get a new one. lstat looks at a link itself,
// and a path that cannot be read gives 0.
ino_t inodeOf(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// If the step throws nothing, the test is marked as failed and closeApp is returned, which no
// caller here expects, so the comparison fails too. Errors of other types pass through.
InstallerFailure failureOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const InstallerFailureError& error) {
    return error.failure();
  }
  ADD_FAILURE() << "no failure";
  return InstallerFailure::closeApp;
}

class Placement : public ::testing::Test {
 protected:
  // The members are initialised in their order below, each path from the one before, and all
  // before this body runs. The destination stays empty, so a test that needs an installed copy
  // makes it.
  Placement() { makeBundle(staged, "app.corvane.desktop", "new"); }

  TemporaryDirectory root;
  const fs::path applications = root / "Applications";
  const fs::path staged = applications / ".corvane-install-staging/Corvane.app";
  const fs::path destination = applications / "Corvane.app";
};

TEST_F(Placement, NothingInstalledMovesTheAppInAndBack) {
  const AppPlacement placement(staged, destination);
  EXPECT_EQ(placement.stagedApp(), staged);
  EXPECT_EQ(placement.destination(), destination);
  EXPECT_FALSE(placement.replacingExistingApp());
  const ino_t inode = inodeOf(staged);

  placement.apply();
  EXPECT_EQ(markerOf(destination), "new");
  EXPECT_EQ(inodeOf(destination), inode);
  EXPECT_FALSE(fs::exists(staged));

  placement.rollback();
  EXPECT_EQ(markerOf(staged), "new");
  EXPECT_FALSE(fs::exists(destination));
}

// The exchange leaves the old copy at the staged path, and that is what lets rollback put back the
// very same folder, inode included.
TEST_F(Placement, AnInstalledCopyIsExchangedAndRestoredExactly) {
  makeBundle(destination, "app.corvane.desktop", "old");
  const ino_t oldInode = inodeOf(destination);
  const ino_t newInode = inodeOf(staged);
  const AppPlacement placement(staged, destination);
  EXPECT_TRUE(placement.replacingExistingApp());

  placement.apply();
  EXPECT_EQ(markerOf(destination), "new");
  EXPECT_EQ(markerOf(staged), "old");
  EXPECT_EQ(inodeOf(destination), newInode);

  placement.rollback();
  EXPECT_EQ(markerOf(destination), "old");
  EXPECT_EQ(markerOf(staged), "new");
  EXPECT_EQ(inodeOf(destination), oldInode);
  EXPECT_EQ(inodeOf(staged), newInode);
}

TEST_F(Placement, AnythingButTheDesktopAppAtTheDestinationIsRefusedAndNothingMoves) {
  // The candidates are prepared in side folders and brought to the destination one at a time.
  makeBundle(root / "elsewhere/Corvane.app", "app.corvane.desktop", "linked");
  makeBundle(root / "other/Corvane.app", "app.corvane.other", "other");
  makeBundle(root / "case/Corvane.app", "App.Corvane.Desktop", "case");
  writeFile(root / "noidentifier/Corvane.app/Contents/Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict></dict></plist>");
  fs::create_directories(root / "noinfo/Corvane.app/Contents");
  writeFile(root / "file/Corvane.app", "a plain file");
  writeFile(root / "blocked", "a file where a folder should be");

  // Each entry expects an empty destination and fills it by a link or a rename.
  const std::map<std::string, std::function<void(const fs::path&)>> destinations{
      {"a link to a genuine copy",
       [&](const fs::path& at) {
         fs::create_directory_symlink(root / "elsewhere/Corvane.app", at);
       }},
      {"another application",
       [&](const fs::path& at) { fs::rename(root / "other/Corvane.app", at); }},
      {"an identifier in another case",
       [&](const fs::path& at) { fs::rename(root / "case/Corvane.app", at); }},
      {"a bundle without identifier",
       [&](const fs::path& at) { fs::rename(root / "noidentifier/Corvane.app", at); }},
      {"a folder without Info.plist",
       [&](const fs::path& at) { fs::rename(root / "noinfo/Corvane.app", at); }},
      {"a plain file", [&](const fs::path& at) { fs::rename(root / "file/Corvane.app", at); }},
  };
  for (const auto& [what, make] : destinations) {
    make(destination);
    // symlink_status does not follow links, so a link replaced by a real folder would show as a
    // change of type.
    const auto before = fs::symlink_status(destination).type();
    // Construction alone must refuse; apply() is never reached.
    EXPECT_EQ(failureOf([&] { AppPlacement(staged, destination); }),
              InstallerFailure::permissionDenied)
        << what;
    EXPECT_EQ(fs::symlink_status(destination).type(), before) << what;
    EXPECT_EQ(markerOf(staged), "new") << what;
    // On a link this removes only the link, so the genuine copy it leads to survives for the last
    // check of this test.
    fs::remove_all(destination);
  }
  // Not "nothing there" but an error reading the destination (ENOTDIR).
  EXPECT_EQ(failureOf([&] { AppPlacement(staged, root / "blocked/Corvane.app"); }),
            InstallerFailure::permissionDenied);
  EXPECT_EQ(readFile(root / "elsewhere/Corvane.app/Contents/MacOS/Corvane"), "linked");
}

TEST_F(Placement, ChangesBetweenDecisionAndRenameAreRefused) {
  // Something appeared meanwhile: the exclusive rename never replaces it.
  const AppPlacement fresh(staged, destination);
  // The placement was decided while the destination was empty. Even a genuine copy of the app that
  // appears afterwards must stay.
  makeBundle(destination, "app.corvane.desktop", "appeared");
  EXPECT_EQ(failureOf([&] { fresh.apply(); }), InstallerFailure::permissionDenied);
  EXPECT_EQ(markerOf(destination), "appeared");
  EXPECT_EQ(markerOf(staged), "new");

  // The installed copy went away meanwhile: there is nothing to exchange with.
  const AppPlacement replacing(staged, destination);
  // The copy that appeared in the first half is the installed one here, so this placement had
  // decided on an exchange before the copy is removed.
  fs::remove_all(destination);
  EXPECT_EQ(failureOf([&] { replacing.apply(); }), InstallerFailure::failed);
  EXPECT_EQ(markerOf(staged), "new");
}

TEST(PlacementRename, ErrorNumbersMapToFailures) {
  // A refusal by the file system or an occupied destination counts as permissionDenied, a full
  // volume or quota as insufficientSpace, and the remaining numbers as failed.
  const std::pair<int, InstallerFailure> cases[] = {
      {EPERM, InstallerFailure::permissionDenied},
      {EACCES, InstallerFailure::permissionDenied},
      {EEXIST, InstallerFailure::permissionDenied},
      {EROFS, InstallerFailure::permissionDenied},
      {ENOSPC, InstallerFailure::insufficientSpace},
      {EDQUOT, InstallerFailure::insufficientSpace},
      {EXDEV, InstallerFailure::failed},
      {ENOENT, InstallerFailure::failed},
      {ENOTEMPTY, InstallerFailure::failed},
      {EBUSY, InstallerFailure::failed},
      {EINVAL, InstallerFailure::failed},
      {EIO, InstallerFailure::failed},
  };
  for (const auto& [errorNumber, failure] : cases) {
    EXPECT_EQ(AppPlacement::renameFailure(errorNumber), failure) << std::strerror(errorNumber);
  }
}

// The answer of apply() in a child, in the words of testing::outcomeOf.
std::string applyOutcome(const fs::path& staged, const fs::path& destination) {
  // Construction and apply() share one call, so a refusal from either one counts as the outcome.
  return testing::outcomeOf([&] { AppPlacement(staged, destination).apply(); });
}

TEST_F(Placement, RealRefusalsOfTheFileSystem) {
  // Across file systems (EXDEV), on a read-only file system (EROFS), and as a user who may not
  // write the applications folder (EACCES).
  fs::create_directories(root / "volume");
  // The mount exists only in the child; for this process "volume" stays an ordinary folder. An
  // answer starting with "skip " reports that the mount could not be made, as opposed to an
  // outcome.
  const auto acrossVolumes = testing::runWithPrivateMounts([&]() -> std::string {
    if (auto problem = testing::mountTemporaryFileSystem((root / "volume").string());
        !problem.empty()) {
      return "skip " + problem;
    }
    return applyOutcome(staged, root / "volume/Corvane.app");
  });
  const auto readOnly = testing::runWithPrivateMounts([&]() -> std::string {
    const std::string folder = applications.string();
    // Two calls are needed: a bind mount ignores the read-only flag when it is first made, so the
    // folder is bound onto itself and then remounted read-only.
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return std::string("skip cannot make a read-only mount: ") + std::strerror(errno);
    }
    return applyOutcome(staged, destination);
  });
  // The other user may pass through the root and list the applications folder but not write there,
  // so the destination can be examined and the move is what gets refused.
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(applications,
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const auto unprivileged =
      testing::runAsUnprivilegedUser([&] { return applyOutcome(staged, destination); });

  for (const auto& [name, outcome, expected] :
       {std::tuple{"across volumes", acrossVolumes, "failed"},
        std::tuple{"read-only", readOnly, "permissionDenied"},
        std::tuple{"unprivileged", unprivileged, "permissionDenied"}}) {
    // There are two ways to skip: no result means that the child could not run, the "skip " prefix
    // that its mount failed. Each is only printed, so the other cases are still checked.
    if (!outcome.result) {
      std::cout << "[  SKIPPED ] " << name << ": " << outcome.problem << '\n';
    } else if (outcome.result->rfind("skip ", 0) == 0) {
      std::cout << "[  SKIPPED ] " << name << ": " << *outcome.result << '\n';
    } else {
      EXPECT_EQ(*outcome.result, expected) << name;
    }
  }
  // The children worked on these same files, so this shows that none of the refused moves left a
  // trace.
  EXPECT_EQ(markerOf(staged), "new");
  EXPECT_FALSE(fs::exists(destination));
}

}  // namespace
}  // namespace corvane
