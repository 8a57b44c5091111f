#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "foundation/plain_main_loop.h"
#include "platform/process/process_runner.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/process/child_process.h"
#include "tests/support/temporary_directory.h"
#include "engine/archive/archive.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// Every path below `folder`, links included and not followed.
std::vector<fs::path> treeBelow(const fs::path& folder) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    paths.push_back(entry.path().lexically_relative(folder));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

class ExtractArchive : public ::testing::Test {
 protected:
  ExtractArchive() { fs::create_directories(staging); }

  // A ZIP made by bsdtar from `source`, with the given extra arguments before the entry names.
  void makeArchive(const std::vector<std::string>& options,
                   const std::vector<std::string>& entries) {
    std::vector<std::string> arguments{"-cf", archive.string(),          "--format", "zip",
                                       "-C",  (root / "source").string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), entries.begin(), entries.end());
    platform::runTool("/usr/bin/bsdtar", arguments, false);
  }
  void extract() {
    const MacInstaller installer(testing::productionOrigin(environment), environment);
    extractArchive(archive, staging, installer.environment().settings);
  }

  TemporaryDirectory root;
  PlainMainLoop mainLoop;
  InstallerEnvironment environment = testing::makeTestEnvironment(root, mainLoop);
  const fs::path archive = root / "work/Corvane.zip";
  const fs::path staging = root / "Applications/.corvane-install-staging";
};

TEST_F(ExtractArchive, ExpandsTheAppOwnedByTheInstallingUser) {
  writeFile(root / "source/Corvane.app/Contents/Info.plist", "plist");
  writeFile(root / "source/Corvane.app/Contents/MacOS/Corvane", "binary");
  fs::create_directory_symlink("MacOS", root / "source/Corvane.app/Contents/Alias");
  fs::create_directories(root / "work");
  // Recorded owners that root would restore if asked to.
  makeArchive({"--uid", "4321", "--gid", "4321"}, {"Corvane.app"});

  extract();
  EXPECT_EQ(readFile(staging / "Corvane.app/Contents/MacOS/Corvane"), "binary");
  EXPECT_EQ(fs::read_symlink(staging / "Corvane.app/Contents/Alias"), "MacOS");
  for (const auto& relative : treeBelow(staging)) {
    struct stat status {};
    ASSERT_EQ(::lstat((staging / relative).c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, ::geteuid()) << relative;
  }
}

TEST_F(ExtractArchive, AnUnprivilegedUserOwnsWhatItExtracts) {
  writeFile(root / "source/Corvane.app/Contents/Info.plist", "plist");
  fs::create_directories(root / "work");
  makeArchive({"--uid", "0", "--gid", "0"}, {"Corvane.app"});
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(archive, fs::perms::others_read, fs::perm_options::add);
  ASSERT_EQ(::chown(staging.c_str(), testing::unprivilegedUser, testing::unprivilegedGroup), 0);
  const auto outcome = testing::runAsUnprivilegedUser([&]() -> std::string {
    extract();
    struct stat status {};
    if (::lstat((staging / "Corvane.app/Contents/Info.plist").c_str(), &status) != 0) {
      return "missing";
    }
    return std::to_string(status.st_uid);
  });
  if (!outcome.result) {
    GTEST_SKIP() << outcome.problem;
  }
  EXPECT_EQ(*outcome.result, std::to_string(testing::unprivilegedUser));
}

TEST_F(ExtractArchive, NothingOfAHostileArchiveLandsOutsideTheStagingDirectory) {
  const fs::path outside = root / "outside";
  fs::create_directories(outside);
  writeFile(root / "source/Corvane.app/Contents/Info.plist", "plist");
  writeFile(root / "source/DOTDOT/escaped-by-dotdot", "x");
  writeFile(root / "source/ABSOLUTE/escaped-by-absolute-path", "x");
  fs::create_directory_symlink(outside, root / "source/link");
  writeFile(root / "source/THROUGH/escaped-through-link", "x");
  fs::create_directories(root / "work");
  // Names rewritten while archiving: "../escaped-by-dotdot", "<outside>/escaped-by-absolute-path"
  // and "link/escaped-through-link" after an entry "link" pointing at <outside>.
  makeArchive({"-P", "-s", ",^DOTDOT,..,", "-s", ",^ABSOLUTE," + outside.string() + ",", "-s",
               ",^THROUGH,link,"},
              {"Corvane.app", "DOTDOT/escaped-by-dotdot", "ABSOLUTE/escaped-by-absolute-path",
               "link", "THROUGH/escaped-through-link"});
  const std::string listing = platform::runTool("/usr/bin/zipinfo", {"-1", archive.string()}, true);
  ASSERT_NE(listing.find("../escaped-by-dotdot"), std::string::npos) << listing;
  ASSERT_NE(listing.find(outside.string() + "/escaped-by-absolute-path"), std::string::npos);
  ASSERT_NE(listing.find("link/escaped-through-link"), std::string::npos);

  // The tool refuses the bad entries and says so with its exit status.
  try {
    extract();
    ADD_FAILURE() << "a hostile archive extracted without complaint";
  } catch (const InstallerFailureError& error) {
    EXPECT_EQ(error.failure(), InstallerFailure::failed);
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(root / "Applications/escaped-by-dotdot"));
  EXPECT_FALSE(fs::exists(root / "escaped-by-dotdot"));
  // A link that points outside is created as a link; verification of the staged app refuses it.
  EXPECT_TRUE(fs::is_symlink(staging / "link"));
  for (const auto& relative : treeBelow(staging)) {
    const auto canonical = fs::weakly_canonical(staging / relative.parent_path());
    EXPECT_EQ(canonical.string().rfind(fs::canonical(staging).string(), 0), 0u) << relative;
  }
}

TEST_F(ExtractArchive, ADamagedArchiveFailsAndAnArchiveWithoutTheAppDoesNot) {
  fs::create_directories(root / "work");
  writeFile(archive, "PK\x03\x04 damaged");
  EXPECT_THROW(extract(), InstallerFailureError);

  writeFile(root / "source/Other.app/Contents/Info.plist", "plist");
  fs::remove(archive);
  makeArchive({}, {"Other.app"});
  extract();
  EXPECT_TRUE(fs::exists(staging / "Other.app/Contents/Info.plist"));
  EXPECT_FALSE(fs::exists(staging / "Corvane.app"));

  environment.settings.tarPath = root / "bin/missing-tar";
  EXPECT_THROW(extract(), LaunchError);
}

}  // namespace
}  // namespace corvane
