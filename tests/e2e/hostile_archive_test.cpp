// Archives built to attack the installer, each published with a manifest whose size and digest
// match it, so that it meets the listing, the extraction and the verification of the real
// pipeline. The failure key is the one the installer reports; the working area is discarded only
// when the listing's totals refuse the archive, and nothing ever lands outside the staging
// directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/archive/archive_summary.h"
#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "foundation/plain_main_loop.h"
#include "platform/process/process_runner.h"
#include "tests/e2e/attempt_recorder.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/published_archive.h"
#include "tests/e2e/release_world.h"
#include "tests/support/archives/zip_writer.h"
#include "tests/support/engine/installer_test_access.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/release_server/release_server.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// A minimal app folder for the entries around the hostile one.
std::vector<ZipEntry> appEntries() {
  return {zipFolder("Corvane.app/"), zipFolder("Corvane.app/Contents/"),
          zipFile("Corvane.app/Contents/Info.plist", "<plist/>")};
}

std::vector<ZipEntry> withApp(std::vector<ZipEntry> hostile) {
  std::vector<ZipEntry> entries = appEntries();
  entries.insert(entries.end(), hostile.begin(), hostile.end());
  return entries;
}

ZipEntry withMode(ZipEntry entry, mode_t recordedMode) {
  entry.recordedMode = recordedMode;
  return entry;
}

std::string bytesOf(const fs::path& file) {
  return readFile(file);
}

// The reason an installer failure carries: which check refused, in its own words.
std::string reasonOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const InstallerFailureError& failure) {
    return failure.reason();
  } catch (...) {
    return describeError(error);
  }
}

class HostileArchive : public ::testing::Test {
 protected:
  HostileArchive()
      : server(world.tree(), world.credentials()),
        environment(world.environment(loop, server.origin())) {
    fs::create_directories(outside());
  }

  fs::path outside() const { return world.folder() / "outside"; }
  fs::path scratch() const { return world.folder() / "scratch"; }

  ReleaseWorld world;
  ReleaseServer server;
  PlainMainLoop loop;
  InstallerEnvironment environment;
  AttemptRecorder recorder;
};

TEST_F(HostileArchive, EachIsRefusedWithNothingOutsideTheStagingDirectory) {
  fs::create_directories(scratch());
  const std::string escape = outside().string();
  const auto zipOf = [&](const std::string& name, const std::vector<ZipEntry>& entries) {
    const fs::path zip = scratch() / (name + ".zip");
    writeZip(zip, entries);
    return zip;
  };
  // Another archive in front of a small ZIP, with the ZIP's offsets adjusted so that the ZIP
  // listing reads it cleanly while a reader that starts at the first byte sees the other one.
  const auto behind = [&](const std::string& name, const fs::path& front, bool adjust) {
    const fs::path zip = scratch() / (name + ".zip");
    writeFile(zip, bytesOf(front) +
                       bytesOf(zipOf(name + "-inner", {zipFile("note.txt", "hello, world\n")})));
    if (adjust) {
      platform::runTool("/usr/bin/zip", {"-q", "-A", zip.string()}, false);
    }
    return zip;
  };
  const auto tarOf = [&](const std::string& name, bool compressed) {
    // Many entries and a hard link: what a tar reader would have written.
    const fs::path source = scratch() / (name + "-source");
    for (int i = 0; i < 200; ++i) {
      writeFile(source / "Corvane.app" / ("f" + std::to_string(i)), "tar");
    }
    fs::create_hard_link(source / "Corvane.app/f0", source / "Corvane.app/hard");
    const fs::path tar = scratch() / (name + (compressed ? ".tar.gz" : ".tar"));
    platform::runTool(
        "/usr/bin/bsdtar",
        {compressed ? "-czf" : "-cf", tar.string(), "-C", source.string(), "Corvane.app"}, false);
    return tar;
  };

  std::vector<ZipEntry> manyEntries = appEntries();
  while (manyEntries.size() < 10'001) {
    manyEntries.push_back(
        zipFile("Corvane.app/Contents/f" + std::to_string(manyEntries.size()), "x"));
  }
  ZipEntry understated = zipZeros("Corvane.app/Contents/data", 64 << 20);
  understated.recordedSize = 10;
  fs::create_directories(scratch() / "random");
  writeFile(scratch() / "random/prefix", std::string(4096, '\x5a'));

  const struct Case {
    const char* name;
    std::function<fs::path()> archive;
    const char* expected;   // the failure key
    const char* refusedBy;  // a part of the failure's reason: which check refused, and why
    bool keepsWorkingArea;  // false: the listing's totals refused the archive
  } cases[] = {
      {"a name with ..",
       [&] { return zipOf("dotdot", withApp({zipFile("Corvane.app/../../escaped", "x")})); },
       "failed", "Path contains '..'", true},
      {"an absolute name",
       [&] { return zipOf("absolute", withApp({zipFile(escape + "/escaped", "x")})); }, "failed",
       "Path is absolute", true},
      {"a link followed by a write through it",
       [&] {
         return zipOf("through-link", withApp({zipLink("Corvane.app/Contents/out", escape),
                                               zipFile("Corvane.app/Contents/out/escaped", "x")}));
       },
       "failed", "Cannot extract through symlink", true},
      {"a link as Corvane.app", [&] { return zipOf("app-link", {zipLink("Corvane.app", escape)}); },
       "failed", "is not a folder", true},
      {"10,001 entries", [&] { return zipOf("many", manyEntries); }, "failed",
       "listing has 10,001 entries, at most 10,000 are allowed", false},
      {"more than 2 GiB expanded",
       [&] {
         return zipOf("large",
                      withApp({zipZeros("Corvane.app/Contents/a", std::int64_t{1} << 30),
                               zipZeros("Corvane.app/Contents/b", (std::int64_t{1} << 30) + 1)}));
       },
       "failed", "bytes expanded, at most 2,147,483,648 bytes (2 GiB) are allowed", false},
      {"more data than the listing declares",
       [&] { return zipOf("understated", withApp({understated})); }, "failed",
       "expands to more than the 10 bytes the central directory records", true},
      {"a duplicate name",
       [&] {
         return zipOf("duplicate", withApp({zipFile("Corvane.app/Contents/Info.plist", "again")}));
       },
       "failed", "holds the name \"Corvane.app/Contents/Info.plist\" twice", true},
      // Verification cannot read what is not there; the window shows "failed".
      {"no app", [&] { return zipOf("no-app", {zipFile("Other.app/Contents/Info.plist", "x")}); },
       "file-system:2:reading", "No such file", true},
      {"a character device",
       [&] {
         return zipOf("device",
                      withApp({withMode(zipFile("Corvane.app/Contents/tty", ""), S_IFCHR | 0666)}));
       },
       "failed", "is not a file, a folder or a symbolic link", true},
      {"a block device",
       [&] {
         return zipOf(
             "block",
             withApp({withMode(zipFile("Corvane.app/Contents/disk", ""), S_IFBLK | 0666)}));
       },
       "failed", "is not a file, a folder or a symbolic link", true},
      {"a FIFO",
       [&] {
         return zipOf(
             "fifo", withApp({withMode(zipFile("Corvane.app/Contents/pipe", ""), S_IFIFO | 0666)}));
       },
       "failed", "is not a file, a folder or a symbolic link", true},
      // Only the ZIP is read: its one file is written and the tar's app never is.
      {"a tar in front of a ZIP", [&] { return behind("tar", tarOf("tar", false), true); },
       "file-system:2:reading", "No such file", true},
      {"a tar.gz in front of a ZIP", [&] { return behind("tgz", tarOf("tgz", true), true); },
       "file-system:2:reading", "No such file", true},
      // The listing tool warns about the bytes in front and ends with status 1.
      {"data prepended", [&] { return behind("prepended", scratch() / "random/prefix", false); },
       "failed", "zipinfo exited with status 1", true},
      {"data prepended, offsets adjusted",
       [&] { return behind("prepended-adjusted", scratch() / "random/prefix", true); },
       "file-system:2:reading", "No such file", true},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    publishArchive(world, testCase.archive(), "2.0.0", server.origin());
    MacInstaller installer(*Url::parse(server.origin()), environment);
    const auto error = recorder.run(installer, loop);
    EXPECT_EQ(outcomeOf(error), testCase.expected);
    EXPECT_NE(reasonOf(error).find(testCase.refusedBy), std::string::npos) << reasonOf(error);
    const auto workingDirectory = MacInstallerTestAccess::workingDirectory(installer);
    EXPECT_EQ(workingDirectory.has_value(), testCase.keepsWorkingArea);
    if (workingDirectory) {
      EXPECT_TRUE(fs::exists(*workingDirectory / "Corvane.zip"));
    }
    // Nothing escaped, the staging directory is gone, nothing was installed: only the
    // installation lock's file is there.
    EXPECT_TRUE(fs::is_empty(outside()));
    EXPECT_TRUE(stagingDirectories(world.applications()).empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(world.applications()), {}), 1);
    EXPECT_TRUE(fs::is_regular_file(installationLockFile(world.applications())));
    installer.onActor([&] { installer.cleanup(); });
  }
}

}  // namespace
}  // namespace corvane::testing
