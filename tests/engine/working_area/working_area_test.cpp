/*
 * Covers the installer's temporary directories and the state tied to them: how private and working
 * directories are made, how cleanup() deletes and forgets them, and how checkSpace() decides
 * whether there is room. Tests put state into an installer through its test access class, run the
 * operation on its actor with onActor(), and then examine both the installer and the disk. The
 * umask test works in forked children, and the space tests mostly replace the free-space query
 * with one under their control.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <future>
#include <iterator>
#include <optional>

#include "engine/installer.h"
#include "engine/working_area/working_area.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "foundation/plain_main_loop.h"
#include "platform/files/unique_fd.h"
#include "tests/support/engine/installer_test_access.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

using Access = MacInstallerTestAccess;
using testing::TemporaryDirectory;

constexpr std::string_view prefix = ".corvane-install-";

// Resume data is opaque to the working area: any non-null handle stands for some. This one shares
// ownership of an int and is never dereferenced.
std::shared_ptr<platform::ResumeData> someResumeData() {
  auto owner = std::make_shared<int>(0);
  // This constructor shares the owner's count but stores the other pointer. When the last handle
  // goes, the int is deleted as an int, so no ResumeData destructor runs.
  return {owner, reinterpret_cast<platform::ResumeData*>(owner.get())};
}

// The tests ask only whether a manifest is present, so its values need not describe a real
// archive. The address must parse, though, because the result is dereferenced unchecked.
InstallerManifest someManifest() {
  return {2,
          "3.1.4",
          "mac",
          "arm64",
          *Url::parse("https://localhost/desktop/releases/3.1.4/mac/arm64/Corvane-arm64.zip"),
          1,
          std::string(64, '0')};
}

class WorkingArea : public ::testing::Test {
 protected:
  TemporaryDirectory root;
  PlainMainLoop mainLoop;
  InstallerEnvironment environment = testing::makeTestEnvironment(root, mainLoop);

  // Uses the environment as it stands at the call, so a test that replaces a system query has to
  // do so first.
  std::unique_ptr<MacInstaller> makeInstaller() {
    return std::make_unique<MacInstaller>(testing::productionOrigin(environment), environment);
  }
  // The three values belong together: cleanup() must clear all of them, even if there was no
  // directory to delete.
  void expectEmpty(MacInstaller& installer) {
    EXPECT_EQ(Access::workingDirectory(installer), std::nullopt);
    EXPECT_EQ(Access::previousManifest(installer), std::nullopt);
    EXPECT_EQ(Access::resumeData(installer), nullptr);
  }
  // Fills all three values that expectEmpty() looks at. The directory need not exist.
  void seed(MacInstaller& installer, const std::filesystem::path& directory) {
    Access::setWorkingDirectory(installer, directory);
    Access::setPreviousManifest(installer, someManifest());
    Access::setResumeData(installer, someResumeData());
  }
};

TEST_F(WorkingArea, FreshInstallerHoldsNothingAndCleansUpNothing) {
  const auto installer = makeInstaller();
  EXPECT_EQ(installer->environment().settings.applicationsFolder, root / "Applications");
  expectEmpty(*installer);
  installer->onActor([&] { installer->cleanup(); });
  expectEmpty(*installer);
  EXPECT_TRUE(std::filesystem::is_empty(root / "Applications"));
}

TEST_F(WorkingArea, CleanupRemovesTheTreeWithoutFollowingLinks) {
  const auto installer = makeInstaller();
  const auto outside = root / "outside";
  testing::writeFile(outside / "keep", "precious");
  const auto working = root / ".corvane-install-working";
  testing::writeFile(working / "Corvane.zip", "archive");
  testing::writeFile(working / "nested" / "deeper" / "file", "x");
  std::filesystem::create_directory_symlink(outside, working / "link-to-outside");
  seed(*installer, working);
  // Makes sure that the state was there before cleanup; otherwise expectEmpty() below would prove
  // nothing.
  ASSERT_TRUE(Access::previousManifest(*installer).has_value());
  ASSERT_NE(Access::resumeData(*installer), nullptr);

  installer->onActor([&] { installer->cleanup(); });

  expectEmpty(*installer);
  // symlink_status() would also find a link left at this path, even one whose target is gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(working)));
  EXPECT_EQ(testing::readFile(outside / "keep"), "precious");
}

TEST_F(WorkingArea, CleanupOfADirectoryAlreadyGoneStillForgetsEverything) {
  const auto installer = makeInstaller();
  seed(*installer, root / ".corvane-install-deleted-by-someone");
  EXPECT_NO_THROW(installer->onActor([&] { installer->cleanup(); }));
  expectEmpty(*installer);
}

TEST_F(WorkingArea, EnqueuedCleanupRunsOnTheActorThenReportsDone) {
  const auto installer = makeInstaller();
  seed(*installer, root / "gone");
  std::promise<bool> done;
  // The callback uses the actor once more before it fulfils the promise, so the actor must still
  // take work when the cleanup is reported. Waiting for the future keeps expectEmpty() from
  // reading the state too early.
  installer->enqueueCleanup([&] { done.set_value(installer->onActor([] { return true; })); });
  EXPECT_TRUE(done.get_future().get());
  expectEmpty(*installer);
}

// Returns void because the ASSERT macros need it; a failed one ends this check but not the calling
// test.
void expectPrivateDirectory(const std::filesystem::path& parent,
                            const std::filesystem::path& made) {
  const std::string name = made.filename().string();
  EXPECT_EQ(made.parent_path(), parent);
  // The prefix has 17 characters, which leaves 36 for the part that makes each name different.
  EXPECT_EQ(name.size(), 53u) << name;
  EXPECT_EQ(name.substr(0, prefix.size()), prefix) << name;
  // lstat() does not follow links, so a link to a directory with the right mode would fail the
  // S_ISDIR check.
  struct stat status {};
  ASSERT_EQ(::lstat(made.c_str(), &status), 0) << made;
  EXPECT_TRUE(S_ISDIR(status.st_mode)) << made;
  EXPECT_EQ(status.st_mode & 07777, 0700u) << made;
}

TEST_F(WorkingArea, PrivateDirectoriesAreFreshOwnerOnlyAndNamedAlike) {
  const auto installer = makeInstaller();
  const auto parent = root.path();
  const auto first = installer->onActor([&] { return makePrivateDirectory(parent); });
  const auto second = installer->onActor([&] { return makePrivateDirectory(parent); });
  EXPECT_NE(first, second);
  expectPrivateDirectory(parent, first);
  expectPrivateDirectory(parent, second);
}

// The umask belongs to the whole process, so each setting is tried in a child of its own. The
// child makes the directories and reports their paths; this process checks them.
TEST_F(WorkingArea, WorkingDirectoryIsNamedLikeTheOthersAndLockedWhileHeld) {
  const auto parent = root.path();
  // Held in an optional so that reset() can release the lock at a chosen moment while the test
  // goes on.
  std::optional<platform::LockedDirectory> working = makeWorkingDirectory(parent);
  expectPrivateDirectory(parent, working->path());
  // Both attempts come from this one process, so the lock has to exclude a second holder within a
  // process too.
  EXPECT_FALSE(platform::lockAbandonedDirectory(working->path()))
      << "a sweep could take a live working directory";
  for (const auto& entry : std::filesystem::directory_iterator(parent)) {
    // No entry may still have the pending prefix once the directory has been handed over; the
    // finished name is the only one left.
    EXPECT_FALSE(entry.path().filename().string().starts_with(pendingDirectoryPrefix))
        << entry.path();
  }
  // Copied first, because the path is needed after reset() has destroyed the object that supplies
  // it.
  const auto path = working->path();
  working.reset();
  // Releasing the lock leaves the directory in place, and from then on a sweep can claim it.
  EXPECT_TRUE(platform::lockAbandonedDirectory(path));
}

TEST_F(WorkingArea, CleanupRemovesTheWorkingDirectoryBeforeReleasingItsLock) {
  const auto installer = makeInstaller();
  // An attempt's working directory, as the pipeline makes it; cleanup() must leave nothing that
  // another installer would have to sweep.
  const auto parent = root / "tmp";
  std::filesystem::create_directories(parent);
  Access::setWorkingDirectory(*installer, makeWorkingDirectory(parent));
  // Exactly one entry: making the working directory leaves no separate lock file or interim folder
  // beside it.
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(parent),
                          std::filesystem::directory_iterator()),
            1);
  installer->onActor([&] { installer->cleanup(); });
  EXPECT_TRUE(std::filesystem::is_empty(parent));
  expectEmpty(*installer);
}

TEST_F(WorkingArea, PrivateDirectoriesIgnoreTheUmask) {
  // The masks try both directions. With 000 nothing is stripped, so a mode that is too wide would
  // show. With 0700 a plain mkdir() asking for 0700 would end up with 0000, so the mode has to be
  // set in a way the umask cannot affect.
  for (const mode_t mask : {mode_t{077}, mode_t{000}, mode_t{022}, mode_t{0700}}) {
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
    platform::UniqueFd readEnd(ends[0]);
    platform::UniqueFd writeEnd(ends[1]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit(), so it neither runs the remaining tests nor destroys the
    // fixture, which would delete the temporary directory under the parent.
    if (child == 0) {
      ::umask(mask);
      // The exit code tells the parent what happened: 0 for success, 1 for an exception, 2 for a
      // failed or incomplete write.
      int code = 0;
      try {
        // The child makes its own installer: the parent's actor thread did not survive the fork.
        MacInstaller installer(testing::productionOrigin(environment), environment);
        std::string paths;
        for (int round = 0; round < 2; ++round) {
          paths +=
              installer.onActor([&] { return makePrivateDirectory(root.path()); }).string() + '\n';
        }
        code = ::write(writeEnd.get(), paths.data(), paths.size()) ==
                       static_cast<ssize_t>(paths.size())
                   ? 0
                   : 2;
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
    // The parent has to close its own writing end. While any copy is open, read() never reports
    // the end of the data and the loop below would wait forever.
    writeEnd.reset();
    std::string paths;
    std::array<char, 4096> buffer{};
    for (ssize_t got; (got = ::read(readEnd.get(), buffer.data(), buffer.size())) != 0;) {
      // A read interrupted by a signal has lost nothing and is simply repeated; any other error
      // fails the test.
      if (got < 0 && errno == EINTR) {
        continue;
      }
      ASSERT_GT(got, 0);
      paths.append(buffer.data(), static_cast<std::size_t>(got));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Rebuilds the octal text digit by digit, as to_string() prints decimal. For 022 the three
    // groups are 0, 2 and 2, which gives "umask 0022".
    const std::string umaskText = "umask 0" + std::to_string(mask >> 6 & 7) +
                                  std::to_string(mask >> 3 & 7) + std::to_string(mask & 7);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << umaskText;
    std::vector<std::filesystem::path> made;
    // Each path ends with a line break, so the search finds one end per path and stops after the
    // last, leaving no empty entry.
    for (std::size_t start = 0, end; (end = paths.find('\n', start)) != std::string::npos;
         start = end + 1) {
      made.emplace_back(paths.substr(start, end - start));
    }
    ASSERT_EQ(made.size(), 2u) << paths;
    EXPECT_NE(made[0], made[1]);
    for (const auto& directory : made) {
      SCOPED_TRACE(umaskText);
      expectPrivateDirectory(root.path(), directory);
      // Not recursive, so it works only on an empty directory. It leaves the root clean for the
      // next mask.
      std::filesystem::remove(directory);
    }
  }
}

TEST_F(WorkingArea, PrivateDirectoryNeedsAnExistingParent) {
  const auto installer = makeInstaller();
  const auto missing = root / "missing";
  try {
    // Two levels are missing, so creating the parents on the way would leave traces that the
    // checks below find.
    installer->onActor([&] { return makePrivateDirectory(missing / "deeper"); });
    ADD_FAILURE() << "created in a missing parent";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.errorNumber(), ENOENT);
    EXPECT_TRUE(error.fromWriting());
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  // Nothing but the applications folder of the environment is in the root.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"Applications"});
}

TEST_F(WorkingArea, SpaceCheckKeepsAMarginOf64MiB) {
  // 64 * 1024 * 1024 bytes. The request below is 1 GiB, so the smallest sufficient amount is
  // 1140850688 bytes.
  constexpr std::int64_t margin = 67108864;
  constexpr std::int64_t requested = 1073741824;
  std::optional<std::int64_t> reported;
  std::filesystem::path asked;
  // The function refers to `reported` and `asked` in this test, so the answer can be changed after
  // the installer has been made.
  environment.system.freeBytes = [&](const std::filesystem::path& path) {
    asked = path;
    return reported;
  };
  const auto installer = makeInstaller();
  const auto check = [&](std::int64_t bytes) {
    installer->onActor(
        [&] { checkSpace(installer->environment().system, root / "volume", bytes); });
  };
  // No value means that the check passed. Only installer failures are translated; any other
  // exception fails the test.
  const auto failureOf = [&](std::int64_t bytes) -> std::optional<InstallerFailure> {
    try {
      check(bytes);
      return std::nullopt;
    } catch (const InstallerFailureError& failure) {
      return failure.failure();
    }
  };

  reported = requested + margin;
  EXPECT_EQ(failureOf(requested), std::nullopt);
  EXPECT_EQ(asked, root / "volume");
  // One byte below the limit must fail, which fixes the comparison as "at least" and not "more
  // than".
  reported = requested + margin - 1;
  EXPECT_EQ(failureOf(requested), InstallerFailure::insufficientSpace);
  // With exactly the margin free, a single byte is too much, but a request for nothing still
  // passes.
  reported = margin;
  EXPECT_EQ(failureOf(1), InstallerFailure::insufficientSpace);
  EXPECT_EQ(failureOf(0), std::nullopt);
  reported = INT64_MAX;
  // 2147483648 is one more than a signed 32-bit number can hold, so a size cut down to 32 bits
  // would show here.
  EXPECT_EQ(failureOf(2147483648), std::nullopt);
  // INT64_MAX plus the margin does not fit into 64 bits. A sum that wrapped round would be
  // negative and seem to fit, so the check must reach its answer without that overflow.
  EXPECT_EQ(failureOf(INT64_MAX), InstallerFailure::insufficientSpace);
  // An unknown amount of free space is neither enough nor too little, so it gets the general
  // failure.
  reported = std::nullopt;
  EXPECT_EQ(failureOf(1), InstallerFailure::failed);
}

TEST_F(WorkingArea, SpaceQueryErrorPassesUnchanged) {
  environment.system.freeBytes =
      [](const std::filesystem::path& path) -> std::optional<std::int64_t> {
    // The error has to come through checkSpace() and onActor() with its number and path intact,
    // not turned into an installer failure.
    throw FileSystemError(EIO, false, "query the free space of", path);
  };
  const auto installer = makeInstaller();
  try {
    installer->onActor([&] { checkSpace(installer->environment().system, root.path(), 1); });
    ADD_FAILURE() << "no error";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.errorNumber(), EIO);
    EXPECT_EQ(error.path(), root.path());
  }
}

TEST_F(WorkingArea, LiveSpaceQueryOfAMissingFolderIsAFileSystemError) {
  const auto installer = makeInstaller();
  // The query is not replaced here, so the environment's own one meets the missing folder and must
  // throw rather than report an unknown amount.
  EXPECT_THROW(
      installer->onActor([&] { checkSpace(installer->environment().system, root / "missing", 1); }),
      FileSystemError);
}

}  // namespace
}  // namespace corvane
