#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/archive/archive.h"
#include "engine/archive/archive_summary.h"
#include "engine/archive/zip_extraction.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/process/process_runner.h"
#include "tests/support/archives/zip_writer.h"
#include "tests/support/process/child_process.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;
using testing::writeZip;
using testing::ZipEntry;
using testing::zipFile;
using testing::zipFolder;
using testing::zipLink;

// Every path below `folder`, links included and not followed.
std::vector<fs::path> treeBelow(const fs::path& folder) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    paths.push_back(entry.path().lexically_relative(folder));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// What the installer's listing tool declares for `archive`, whatever the limits.
ArchiveTotals listingOf(const fs::path& archive) {
  const auto totals =
      listedTotals(platform::runTool("/usr/bin/zipinfo", {"-t", archive.string()}, true));
  if (!totals) {
    throw std::runtime_error("no totals in the listing of " + archive.string());
  }
  return *totals;
}

// The kind of an extraction's failure: "ok", the failure key, "cancelled", or the errno of a
// file-system error with whether it came from writing.
std::string outcomeOf(const std::function<void()>& extraction) {
  try {
    extraction();
    return "ok";
  } catch (const InstallerFailureError& error) {
    return std::string(error.failure().localizationKey());
  } catch (const CancellationError&) {
    return "cancelled";
  } catch (const FileSystemError& error) {
    return std::string(error.fromWriting() ? "write " : "read ") +
           std::to_string(error.errorNumber());
  }
}

// Every case runs with one writer, in archive order, and with four writers in parallel.
class ExtractArchive : public ::testing::TestWithParam<std::size_t> {
 protected:
  ExtractArchive() {
    fs::create_directories(staging);
    fs::create_directories(outside);
    fs::create_directories(root / "work");
  }

  // A ZIP made by bsdtar from `source`, with the given extra arguments before the entry names.
  void makeArchive(const std::vector<std::string>& options,
                   const std::vector<std::string>& entries) {
    std::vector<std::string> arguments{"-cf", archive.string(),          "--format", "zip",
                                       "-C",  (root / "source").string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), entries.begin(), entries.end());
    platform::runTool("/usr/bin/bsdtar", arguments, false);
  }
  // Extracts with the totals the listing tool declares.
  void extract(std::stop_token cancellation = {}) {
    extractWith(listingOf(archive), std::move(cancellation));
  }
  void extractWith(const ArchiveTotals& listed, std::stop_token cancellation = {}) {
    extractZipArchive(archive, staging, listed, std::move(cancellation), GetParam());
  }
  std::int64_t bytesBelow(const fs::path& folder) {
    std::int64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file() && !entry.is_symlink()) {
        total += static_cast<std::int64_t>(entry.file_size());
      }
    }
    return total;
  }

  TemporaryDirectory root;
  const fs::path archive = root / "work/Corvane.zip";
  const fs::path staging = root / "Applications/.corvane-install-staging";
  const fs::path outside = root / "outside";
};

TEST_P(ExtractArchive, ExpandsTheAppOwnedByTheInstallingUser) {
  writeFile(root / "source/Corvane.app/Contents/Info.plist", "plist");
  writeFile(root / "source/Corvane.app/Contents/MacOS/Corvane", "binary");
  fs::create_directory_symlink("MacOS", root / "source/Corvane.app/Contents/Alias");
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

TEST_P(ExtractArchive, AnUnprivilegedUserOwnsWhatItExtracts) {
  writeFile(root / "source/Corvane.app/Contents/Info.plist", "plist");
  makeArchive({"--uid", "0", "--gid", "0"}, {"Corvane.app"});
  const ArchiveTotals listed = listingOf(archive);
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(archive, fs::perms::others_read, fs::perm_options::add);
  ASSERT_EQ(::chown(staging.c_str(), testing::unprivilegedUser, testing::unprivilegedGroup), 0);
  const auto outcome = testing::runAsUnprivilegedUser([&]() -> std::string {
    extractWith(listed);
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

TEST_P(ExtractArchive, PermissionsFollowTheUmaskWithoutSetIdBits) {
  writeZip(archive, {zipFolder("Corvane.app/"), zipFile("Corvane.app/tool", "x", 06777),
                     zipFile("Corvane.app/data", "y", 0666)});
  const mode_t previous = ::umask(027);
  extract();
  ::umask(previous);
  struct stat status {};
  ASSERT_EQ(::lstat((staging / "Corvane.app/tool").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0750u);
  ASSERT_EQ(::lstat((staging / "Corvane.app/data").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_P(ExtractArchive, NothingOfAHostileArchiveLandsOutsideTheStagingDirectory) {
  writeFile(root / "source/Corvane.app/Contents/Info.plist", "plist");
  writeFile(root / "source/DOTDOT/escaped-by-dotdot", "x");
  writeFile(root / "source/ABSOLUTE/escaped-by-absolute-path", "x");
  fs::create_directory_symlink(outside, root / "source/link");
  writeFile(root / "source/THROUGH/escaped-through-link", "x");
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

  // The extraction refuses the first bad entry and stops there.
  EXPECT_EQ(outcomeOf([&] { extract(); }), "failed");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(root / "Applications/escaped-by-dotdot"));
  EXPECT_FALSE(fs::exists(root / "escaped-by-dotdot"));
  for (const auto& relative : treeBelow(staging)) {
    const auto canonical = fs::weakly_canonical(staging / relative.parent_path());
    EXPECT_EQ(canonical.string().rfind(fs::canonical(staging).string(), 0), 0u) << relative;
  }
}

// One defence per row, each in an archive of its own; the rows that must fail also prove that
// nothing reached `outside`, and, with one writer, that the entries before the bad one were
// written (parallel writers refuse such names in their first pass, before anything is written).
TEST_P(ExtractArchive, DefencesOfTheWriter) {
  const std::string escape = outside.string();
  const struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::string expected;
    std::function<void()> check;
    bool inArchiveOrder = false;  // the check holds for one writer only
  } cases[] = {
      {"a name with ..",
       {zipFile("Corvane.app/first", "1"), zipFile("Corvane.app/../../../outside/escaped", "x")},
       "failed",
       [&] { EXPECT_EQ(readFile(staging / "Corvane.app/first"), "1"); },
       true},
      {"a name with .. that stays inside",
       {zipFile("Corvane.app/first", "1"), zipFile("Corvane.app/../second", "x")},
       "failed",
       [&] { EXPECT_FALSE(fs::exists(staging / "second")); }},
      // tar strips the "/" and writes below the folder; the reader refuses such a name outright.
      {"an absolute name",
       {zipFile("Corvane.app/first", "1"), zipFile(escape + "/escaped", "x")},
       "failed",
       [&] { EXPECT_FALSE(fs::exists(staging / escape.substr(1))); }},
      // The link itself is written, as a link pointing outside; verification refuses it later.
      {"a write through a link",
       {zipLink("link", escape), zipFile("link/escaped", "x")},
       "failed",
       [&] { EXPECT_TRUE(fs::is_symlink(staging / "link")); },
       true},
      {"a write through a link inside the tree",
       {zipLink("up", ".."), zipFile("up/escaped", "x")},
       "failed",
       [&] { EXPECT_FALSE(fs::exists(staging.parent_path() / "escaped")); }},
      // Names that come back, or cannot all be written, are refused before anything is written.
      {"a file under an earlier file",
       {zipFile("Corvane.app", "x"), zipFile("Corvane.app/data", "y")},
       "failed",
       [&] { EXPECT_TRUE(fs::is_empty(staging)); }},
      {"a duplicate file",
       {zipFile("Corvane.app/data", "first"), zipFile("Corvane.app/data", "second")},
       "failed",
       [&] { EXPECT_TRUE(fs::is_empty(staging)); }},
      {"a duplicate spelled differently",
       {zipFile("Corvane.app/data", "first"), zipFile("./Corvane.app//data", "second")},
       "failed",
       [&] { EXPECT_TRUE(fs::is_empty(staging)); }},
      {"a link replacing a file",
       {zipLink("Corvane.app", escape), zipFile("Corvane.app", "x")},
       "failed",
       [&] { EXPECT_TRUE(fs::is_empty(staging)); }},
      {"a duplicate folder",
       {zipFolder("Corvane.app/"), zipFolder("Corvane.app/")},
       "failed",
       [&] { EXPECT_TRUE(fs::is_empty(staging)); }},
      {"a file over an implicit folder",
       {zipFile("Corvane.app/Contents/data", "x"), zipFile("Corvane.app/Contents", "y")},
       "failed",
       [&] { EXPECT_TRUE(fs::is_empty(staging)); }},
      {"folder entries after their implicit creation",
       {zipFile("Corvane.app/Contents/MacOS/Corvane", "binary"), zipFolder("Corvane.app/"),
        zipFolder("Corvane.app/Contents/"), zipFolder("Corvane.app/Contents/MacOS/")},
       "ok",
       [&] { EXPECT_EQ(readFile(staging / "Corvane.app/Contents/MacOS/Corvane"), "binary"); }},
      {"an entry for the folder itself",
       {zipFolder("./"), zipFile("./Corvane.app/data", "x")},
       "ok",
       [&] { EXPECT_EQ(readFile(staging / "Corvane.app/data"), "x"); }},
      {"a link pointing outside, written as a link",
       {zipLink("Corvane.app", escape)},
       "ok",
       [&] { EXPECT_EQ(fs::read_symlink(staging / "Corvane.app"), outside); }},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    fs::remove_all(staging);
    fs::create_directories(staging);
    fs::remove(archive);
    writeZip(archive, testCase.entries);
    EXPECT_EQ(outcomeOf([&] { extract(); }), testCase.expected);
    if (!testCase.inArchiveOrder || GetParam() == 1) {
      testCase.check();
    }
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

// Entries the writer must never see: refused before anything is written, each by its recorded
// mode.
TEST_P(ExtractArchive, OnlyFilesFoldersAndLinksAreWritten) {
  const struct Case {
    const char* name;
    mode_t recordedMode;
    std::string expected;
  } cases[] = {
      {"character device", S_IFCHR | 0644, "failed"},
      {"block device", S_IFBLK | 0644, "failed"},
      {"socket", S_IFSOCK | 0644, "failed"},
      {"FIFO", S_IFIFO | 0644, "failed"},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    fs::remove(archive);
    fs::remove_all(staging);
    fs::create_directories(staging);
    ZipEntry special = zipFile("Corvane.app/special", "");
    special.recordedMode = testCase.recordedMode;
    writeZip(archive, {zipFile("Corvane.app/first", "1"), special});
    EXPECT_EQ(outcomeOf([&] { extract(); }), testCase.expected);
    EXPECT_TRUE(fs::is_empty(staging));
  }
}

TEST_P(ExtractArchive, HeldToTheListingsTotals) {
  writeZip(archive, {zipFolder("Corvane.app/"), zipFile("Corvane.app/a", std::string(1000, 'a')),
                     zipFile("Corvane.app/b", std::string(3000, 'b'))});
  const ArchiveTotals listed = listingOf(archive);
  ASSERT_EQ(listed, (ArchiveTotals{3, 4000}));

  // A count that differs either way is refused before the first write.
  for (const std::int64_t entries : {2, 4}) {
    SCOPED_TRACE(entries);
    EXPECT_EQ(outcomeOf([&] { extractWith({entries, listed.bytes}); }), "failed");
    EXPECT_TRUE(fs::is_empty(staging));
  }
  // Fewer bytes than the entries hold: the writing stops at the total.
  EXPECT_EQ(outcomeOf([&] { extractWith({listed.entries, 2500}); }), "failed");
  EXPECT_LE(bytesBelow(staging), 2500);
  fs::remove_all(staging);
  fs::create_directories(staging);
  EXPECT_EQ(outcomeOf([&] { extractWith(listed); }), "ok");
  EXPECT_EQ(bytesBelow(staging), 4000);
}

// Each file alone is within the total, the two together are not: with parallel writers they
// are in two shares, and the writers count against one total.
TEST_P(ExtractArchive, WritersShareOneTotal) {
  writeZip(archive, {zipFile("Corvane.app/a", std::string(3000, 'a')),
                     zipFile("Corvane.app/b", std::string(3000, 'b'))});
  EXPECT_EQ(outcomeOf([&] { extractWith({2, 4000}); }), "failed");
  EXPECT_LE(bytesBelow(staging), 4000);
}

TEST_P(ExtractArchive, AListingThatUnderstatesTheDataIsHeldToWhatItSays) {
  // The central directory says 10 bytes; the entry's data expands to 8 MiB.
  ZipEntry bomb = testing::zipZeros("Corvane.app/data", 8 << 20);
  bomb.recordedSize = 10;
  writeZip(archive, {zipFolder("Corvane.app/"), bomb});
  ASSERT_EQ(listingOf(archive), (ArchiveTotals{2, 10}));
  EXPECT_EQ(outcomeOf([&] { extract(); }), "failed");
  EXPECT_LE(bytesBelow(staging), 10);
}

TEST_P(ExtractArchive, OnlyTheZipIsReadWhateverIsInFront) {
  // A tar with an entry that the ZIP does not have, and a ZIP appended with its offsets adjusted
  // so that the listing tool reads it without complaint.
  writeFile(root / "source/tar-only/from-the-tar", "tar");
  const fs::path tar = root / "work/front.tar";
  platform::runTool("/usr/bin/bsdtar",
                    {"-cf", tar.string(), "-C", (root / "source").string(), "tar-only"}, false);
  writeZip(root / "work/small.zip", {zipFile("note.txt", "hello, world\n")});
  writeFile(archive, readFile(tar) + readFile(root / "work/small.zip"));
  platform::runTool("/usr/bin/zip", {"-q", "-A", archive.string()}, false);
  ASSERT_EQ(listingOf(archive), (ArchiveTotals{1, 13}));

  extract();
  EXPECT_EQ(treeBelow(staging), std::vector<fs::path>{"note.txt"});
  EXPECT_EQ(readFile(staging / "note.txt"), "hello, world\n");

  // A tar alone, plain or compressed, is not a ZIP.
  for (const char* option : {"-cf", "-czf"}) {
    SCOPED_TRACE(option);
    fs::remove(archive);
    platform::runTool("/usr/bin/bsdtar",
                      {option, archive.string(), "-C", (root / "source").string(), "tar-only"},
                      false);
    fs::remove_all(staging);
    fs::create_directories(staging);
    EXPECT_EQ(outcomeOf([&] { extractWith({2, 3}); }), "failed");
    EXPECT_TRUE(fs::is_empty(staging));
  }
}

TEST_P(ExtractArchive, CancellationEndsTheExtraction) {
  writeZip(archive, {zipFolder("Corvane.app/"), zipFile("Corvane.app/first", "1")});
  std::stop_source before;
  before.request_stop();
  EXPECT_EQ(outcomeOf([&] { extract(before.get_token()); }), "cancelled");
  EXPECT_TRUE(fs::is_empty(staging));

  // During one large file: the extraction ends before its end.
  fs::remove(archive);
  const std::int64_t large = std::int64_t{256} << 20;
  writeZip(archive, {testing::zipZeros("large", large)});
  std::stop_source during;
  std::thread canceller([&] {
    while (!fs::exists(staging / "large") || fs::file_size(staging / "large") == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    during.request_stop();
  });
  const std::string outcome = outcomeOf([&] { extract(during.get_token()); });
  canceller.join();
  EXPECT_EQ(outcome, "cancelled");
  EXPECT_LT(fs::file_size(staging / "large"), static_cast<std::uintmax_t>(large));
}

TEST_P(ExtractArchive, AFullDiskIsAWriteErrorWithItsErrno) {
  writeZip(archive, {zipFolder("Corvane.app/"), testing::zipZeros("Corvane.app/data", 4 << 20)});
  const ArchiveTotals listed = listingOf(archive);
  const auto outcome = testing::runWithPrivateMounts([&]() -> std::string {
    if (auto problem = testing::mountTemporaryFileSystem(staging.string()); !problem.empty()) {
      return "cannot mount: " + problem;
    }
    return outcomeOf([&] { extractWith(listed); });
  });
  if (!outcome.result) {
    GTEST_SKIP() << outcome.problem;
  }
  EXPECT_EQ(*outcome.result, "write " + std::to_string(ENOSPC));
}

TEST_P(ExtractArchive, ADamagedArchiveFailsAndAnArchiveWithoutTheAppDoesNot) {
  writeFile(archive, "PK\x03\x04 damaged");
  EXPECT_EQ(outcomeOf([&] { extractWith({1, 1}); }), "failed");

  writeFile(root / "source/Other.app/Contents/Info.plist", "plist");
  fs::remove(archive);
  makeArchive({}, {"Other.app"});
  extract();
  EXPECT_TRUE(fs::exists(staging / "Other.app/Contents/Info.plist"));
  EXPECT_FALSE(fs::exists(staging / "Corvane.app"));

  // An archive that cannot be opened is the file system's error, not a refusal.
  EXPECT_EQ(outcomeOf([&] {
              extractZipArchive(root / "work/missing.zip", staging, {1, 1}, {});
            }),
            "read " + std::to_string(ENOENT));
}

// Names are taken as UTF-8 whatever the process's locale: the window's process has the user's,
// the headless driver's has C.
TEST_P(ExtractArchive, NamesAsTheArchiveMeansThem) {
  const std::string cafe = "Corvane.app/Contents/Resources/caf\xC3\xA9.txt";
  const std::string greeting =
      "Corvane.app/Contents/Resources/Gr\xC3\xBC\xC3\x9F"
      "e.txt";
  const struct Case {
    const char* name;
    const char* processLocale;
    std::vector<ZipEntry> entries;
    testing::ZipNames names;
    bool marked;           // whether the archive marks the non-ASCII names as UTF-8
    std::string expected;  // "ok", or a part of the refusal's reason
  } cases[] = {
      {"marked UTF-8 in the C locale",
       "C",
       {zipFile(cafe, "1")},
       testing::ZipNames::markedUtf8,
       true,
       "ok"},
      {"marked UTF-8 in a UTF-8 locale",
       "C.UTF-8",
       {zipFile(cafe, "1")},
       testing::ZipNames::markedUtf8,
       true,
       "ok"},
      {"two marked names in the C locale",
       "C",
       {zipFile(cafe, "1"), zipFile(greeting, "2")},
       testing::ZipNames::markedUtf8,
       true,
       "ok"},
      {"unmarked UTF-8, byte for byte",
       "C",
       {zipFile(cafe, "1"), zipFile(greeting, "2")},
       testing::ZipNames::unmarkedBytes,
       false,
       "ok"},
      {"unmarked Latin-1",
       "C",
       {zipFile("Corvane.app/caf\xE9.txt", "1")},
       testing::ZipNames::unmarkedBytes,
       false,
       "Corvane.app/caf\xE9.txt is not valid UTF-8"},
  };
  const std::string previousLocale = ::setlocale(LC_ALL, nullptr);
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    fs::remove_all(staging);
    fs::create_directories(staging);
    writeZip(archive, testCase.entries, testCase.names);
    EXPECT_EQ(testing::zipNameMarkedUtf8(archive, testCase.entries.front().name), testCase.marked);
    ASSERT_NE(::setlocale(LC_ALL, testCase.processLocale), nullptr) << testCase.processLocale;
    std::string outcome = "ok";
    try {
      extract();
    } catch (const InstallerFailureError& error) {
      outcome = error.reason();
    }
    ::setlocale(LC_ALL, previousLocale.c_str());
    if (testCase.expected == "ok") {
      EXPECT_EQ(outcome, "ok");
      for (const auto& entry : testCase.entries) {
        EXPECT_EQ(readFile(staging / entry.name), entry.content) << entry.name;
      }
    } else {
      EXPECT_NE(outcome.find(testCase.expected), std::string::npos) << outcome;
      EXPECT_TRUE(fs::is_empty(staging));
    }
  }
}

// The modification time of `path` (links not followed), in whole seconds.
std::int64_t modifiedAt(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mtim.tv_sec;
}

void setModified(const fs::path& path, std::int64_t seconds) {
  const struct timespec times[2] = {{static_cast<time_t>(seconds), 0},
                                    {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Installed items keep the modification times that the system's tar gives them: from the DOS
// time (local time, here a zone with daylight saving, summer and winter) of an archive without
// timestamp fields, and from the timestamp fields of one with them.
TEST_P(ExtractArchive, ModificationTimesAsTarGivesThem) {
  const char* previousZone = std::getenv("TZ");
  const std::string previous = previousZone ? previousZone : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  const fs::path source = root / "source";
  const std::int64_t summer = 1751364007;  // 2025-07-01 12:00:07 in Berlin, daylight saving
  const std::int64_t winter = 1736926200;  // 2025-01-15 08:30:00 in Berlin
  writeFile(source / "Corvane.app/Contents/summer.txt", "s");
  writeFile(source / "Corvane.app/Contents/MacOS/winter", "w");
  setModified(source / "Corvane.app/Contents/summer.txt", summer);
  setModified(source / "Corvane.app/Contents/MacOS/winter", winter);
  setModified(source / "Corvane.app/Contents/MacOS", winter + 60);
  setModified(source / "Corvane.app/Contents", summer + 60);
  setModified(source / "Corvane.app", winter + 120);
  const struct Case {
    const char* name;
    std::vector<std::string> command;  // run in the source folder, the archive's path after it
    std::int64_t summerSeconds;        // what a DOS time's two-second steps make of `summer`
  } cases[] = {
      {"DOS times only", {"zip", "-q", "-r", "-X"}, summer + 1},
      {"timestamp fields", {"bsdtar", "--format", "zip", "-cf"}, summer},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove(archive);
    fs::remove_all(staging);
    fs::create_directories(staging);
    const fs::path reference = root / "reference";
    fs::remove_all(reference);
    fs::create_directories(reference);
    // The tools run in the same zone (the runner gives them an environment of its own).
    std::vector<std::string> arguments{"-C", source.string(), "LC_ALL=C.UTF-8", "TZ=Europe/Berlin"};
    arguments.insert(arguments.end(), row.command.begin(), row.command.end());
    arguments.push_back(archive.string());
    arguments.push_back("Corvane.app");
    platform::runTool("/usr/bin/env", arguments, false);
    platform::runTool(
        "/usr/bin/env",
        {"TZ=Europe/Berlin", "bsdtar", "-xf", archive.string(), "-C", reference.string()}, false);

    extract();
    EXPECT_EQ(modifiedAt(staging / "Corvane.app/Contents/summer.txt"), row.summerSeconds);
    EXPECT_EQ(modifiedAt(staging / "Corvane.app/Contents/MacOS/winter"), winter);
    const std::vector<fs::path> items = treeBelow(reference);
    EXPECT_EQ(treeBelow(staging), items);
    for (const fs::path& item : items) {
      EXPECT_EQ(modifiedAt(staging / item), modifiedAt(reference / item)) << item;
    }
  }
  if (previousZone) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

INSTANTIATE_TEST_SUITE_P(Writers, ExtractArchive, ::testing::Values(1, 4), [](const auto& row) {
  return row.param == 1 ? std::string("oneWriter") : std::to_string(row.param) + "Writers";
});

}  // namespace
}  // namespace corvane
