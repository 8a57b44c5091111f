/*
 * Runs the two sweeps that clear up after interrupted installer runs, against real directories
 * below a temporary folder. The first sweep deletes working directories by itself and is judged by
 * what is left on disk. The second is handed the deletion as a callback, so the tests can record
 * which trees it chose or make the deletion fail. Its log lines on stderr are captured and
 * compared too, since they tell the user why a directory stayed.
 */
#include "engine/removal/remove_leftovers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files/remove_tree.h"
#include "platform/locking/locked_directory.h"
#include "tests/support/process/child_process.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::writeFile;

const std::string uuidA = "0F2C79A4-5B1D-4E0B-9B3A-6C2F1D7E8A90";
const std::string uuidB = "1A2B3C4D-5E6F-4A0B-8C1D-2E3F4A5B6C7D";
const std::string uuidC = "9F8E7D6C-5B4A-4F3E-8D2C-1B0A9F8E7D6C";

// The abandoned directory has a nested file, so it goes only if the removal is recursive; the
// pending one is empty and goes by its name alone.
TEST(AbandonedWorkingDirectories, OnlyThoseNoLiveInstallerHoldsGo) {
  TemporaryDirectory temporary;
  const fs::path abandoned = temporary / (".corvane-install-" + uuidA);
  writeFile(abandoned / ".corvane-download-x/download", "partial");
  const fs::path pending = temporary / (".corvane-pending-" + uuidB);
  fs::create_directory(pending);
  // This object stays in scope across the sweep, so its directory is still held when the sweep
  // meets it. Its name has the same form as the abandoned one, which leaves the hold as the
  // difference.
  const platform::LockedDirectory live = platform::LockedDirectory::create(
      temporary.path(), ".corvane-install-" + uuidC, ".corvane-pending-" + uuidC);
  writeFile(live.path() / "Corvane.zip", "archive");
  // Someone else's things in the same folder, and a link named like a working directory.
  writeFile(temporary / "unrelated/file", "x");
  writeFile(temporary / "target/kept", "x");
  // The name has the prefix and 36 characters, as many as a UUID, and the link leads to a
  // directory with a file in it. Both the link and the file must survive.
  fs::create_directory_symlink(temporary / "target",
                               temporary / (".corvane-install-" + std::string(36, 'L')));

  removeAbandonedWorkingDirectories(temporary.path());

  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_FALSE(fs::exists(pending));
  EXPECT_EQ(testing::readFile(live.path() / "Corvane.zip"), "archive");
  EXPECT_TRUE(fs::exists(temporary / "unrelated/file"));
  EXPECT_TRUE(fs::exists(temporary / "target/kept")) << "a link was followed";
  EXPECT_TRUE(fs::is_symlink(temporary / (".corvane-install-" + std::string(36, 'L'))));
}

// Root can delete anything here, so the directory survives only because the sweep passes over it,
// not because the system refused the removal. That is why the test needs root for more than the
// chown.
TEST(AbandonedWorkingDirectories, AnotherUsersDirectoryIsLeftAlone) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to make a directory of another user";
  }
  TemporaryDirectory temporary;
  const fs::path theirs = temporary / (".corvane-install-" + uuidA);
  writeFile(theirs / "Corvane.zip", "theirs");
  ASSERT_EQ(::chown(theirs.c_str(), testing::unprivilegedUser, testing::unprivilegedGroup), 0);
  removeAbandonedWorkingDirectories(temporary.path());
  EXPECT_EQ(testing::readFile(theirs / "Corvane.zip"), "theirs");
}

// One row of the table: what lies in the staging directory and at the destination, and whether the
// staging directory must stay. It stays only when it holds an app, is marked, and the destination
// has no app; changing any one of the three lets it go.
struct StagingCase {
  const char* name;
  bool holdsApp;
  bool destinationHoldsApp;
  bool kept;
  bool marked = true;  // its run reached the exchange, which may have put the previous app there
  // GoogleTest finds this by argument-dependent lookup and prints the row's name in failures
  // instead of the raw bytes of the struct.
  friend void PrintTo(const StagingCase& row, std::ostream* out) { *out << row.name; }
};

class AbandonedStagingDirectories : public ::testing::TestWithParam<StagingCase> {};

// Builds the row's layout, sweeps once, then checks that disk, callback and log all agree with the
// row.
TEST_P(AbandonedStagingDirectories, GoUnlessTheyMayHoldTheOnlyCopy) {
  const StagingCase& row = GetParam();
  TemporaryDirectory applications;
  const fs::path staging = applications / (".corvane-install-" + uuidA);
  fs::create_directory(staging);
  if (row.holdsApp) {
    writeFile(staging / "Corvane.app/Contents/Info.plist", "previous");
  }
  if (row.marked) {
    // The marker is an empty file, so its presence is all it says.
    writeFile(staging / ".corvane-previous-app", "");
  }
  const fs::path destination = applications / "Corvane.app";
  if (row.destinationHoldsApp) {
    writeFile(destination / "Contents/Info.plist", "installed");
  }
  writeFile(applications / "Other.app/Contents/Info.plist", "other");
  std::vector<fs::path> removed;

  ::testing::internal::CaptureStderr();
  // The callback has to delete the tree as well as record it, because the sweep leaves the
  // deletion to it and the check on the staging directory looks at the disk.
  removeAbandonedStagingDirectories(applications.path(), destination, [&](const fs::path& tree) {
    removed.push_back(tree);
    platform::removeTree(tree);
  });
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(fs::exists(staging), row.kept);
  EXPECT_EQ(removed, row.kept ? std::vector<fs::path>{} : std::vector<fs::path>{staging});
  const std::string line =
      "Corvane installer: keptStagingDirectory: it may hold the only copy of "
      "the app, and " +
      destination.string() + " has none: " + staging.string();
  // Comparing the two booleans checks both directions: the line is there for a kept directory and
  // absent for a removed one.
  EXPECT_EQ(log.find(line) != std::string::npos, row.kept) << log;
  // What went is named.
  EXPECT_EQ(log.find("removedStagingDirectory: " + staging.string()) != std::string::npos,
            !row.kept)
      << log;
  EXPECT_EQ(fs::exists(destination), row.destinationHoldsApp);
  EXPECT_TRUE(fs::exists(applications / "Other.app/Contents/Info.plist"));
}

// The last argument turns each row's name into the test's suffix, so names must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, AbandonedStagingDirectories,
    ::testing::Values(StagingCase{"emptyLeftover", false, true, false},
                      StagingCase{"emptyLeftoverNothingInstalled", false, false, false},
                      StagingCase{"replacedAppBesideTheInstalledOne", true, true, false},
                      StagingCase{"onlyCopyOfTheApp", true, false, true},
                      // A first installation cut short before its exchange: nobody's only copy.
                      StagingCase{"partialFirstInstallation", true, false, false, false}),
    [](const auto& row) { return std::string(row.param.name); });

// The callback throws for each directory. The sweep must catch that, go on to the other one and
// return normally, so two directories give two calls.
TEST(AbandonedStagingDirectoriesFailure, RemovalThatFailsIsLeftForTheNextRun) {
  TemporaryDirectory applications;
  const fs::path first = applications / (".corvane-install-" + uuidA);
  const fs::path second = applications / (".corvane-install-" + uuidB);
  fs::create_directory(first);
  fs::create_directory(second);
  int calls = 0;
  ::testing::internal::CaptureStderr();
  removeAbandonedStagingDirectories(applications.path(), applications / "Corvane.app",
                                    [&](const fs::path&) {
                                      ++calls;
                                      throw std::runtime_error("refused");
                                    });
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 2) << "one failure stopped the sweep";
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
  // Each one that stays leaves a line saying why.
  for (const fs::path& directory : {first, second}) {
    EXPECT_NE(log.find("Corvane installer: leftoverKept: the abandoned staging directory " +
                       directory.string() + " stays for the next run: error: refused\n"),
              std::string::npos)
        << log;
  }
}

}  // namespace
}  // namespace corvane
