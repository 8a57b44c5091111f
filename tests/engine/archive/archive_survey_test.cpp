/*
 * Tests that surveying a ZIP bounds what the archive would create on disk, including folders its
 * names merely imply, before extraction writes anything. Small generators build entry lists, and a
 * table pairs each list with either an expected item count or a piece of the refusal text. For
 * each row the parameterised test writes the ZIP and surveys it, and for a refused one also runs
 * the extraction to see that staging stays empty. A separate test pins the exact figures of one
 * small archive, including the space allowed for its folders.
 */
#include "engine/archive/archive_survey.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/archive/zip_extraction.h"
#include "foundation/failure.h"
#include "tests/support/archives/zip_writer.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::writeZip;
using testing::ZipEntry;
using testing::zipFile;
using testing::zipFolder;

// "Corvane.app/<prefix>/ccc/.../fff", of `components` components and exactly `bytes` bytes, the
// bytes spread evenly over the components after the prefix.
std::string nameOf(const std::string& prefix, std::size_t components, std::size_t bytes) {
  std::string name = "Corvane.app/" + prefix;
  const std::size_t rest = components - 2;
  // The sizes are unsigned, so `bytes` must cover the start and the slashes or this wraps to a
  // huge value; `components` must be at least 3 for the length to be reached. For nameOf("n", 8,
  // 1024) the start is 13 bytes and `rest` is 6, which leaves 1005.
  std::size_t left = bytes - name.size() - rest;  // what the rest's components take, slashes aside
  for (std::size_t index = 0; index < rest; ++index) {
    // Dividing by the components still to come passes the remainder on to the later ones, so the
    // total is exact: 1005 over 6 gives 167 three times, then 168 three times.
    const std::size_t size = left / (rest - index);
    name += "/" + std::string(size, index + 1 == rest ? 'f' : 'c');
    left -= size;
  }
  return name;
}

// `count` files, each named by `name(i)`.
std::vector<ZipEntry> filesNamed(int count, const std::function<std::string(int)>& name) {
  std::vector<ZipEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int index = 0; index < count; ++index) {
    entries.push_back(zipFile(name(index), "x"));
  }
  return entries;
}

// A chain of `depth` distinct folders below "Corvane.app/<index>", with one file at its end.
std::string deepName(int index, int depth) {
  std::string name = "Corvane.app/" + std::to_string(index);
  // Starts at 1 because the index folder is already the first of the `depth` folders. Level names
  // repeat from file to file, but the index above them keeps the paths distinct.
  for (int level = 1; level < depth; ++level) {
    name += "/" + std::to_string(level);
  }
  return name + "/file";
}

struct SurveyCase {
  const char* name;
  // A function, so that a row's entries are built when its test runs and not when the table is set
  // up.
  std::function<std::vector<ZipEntry>()> entries;
  // Empty: accepted; otherwise a part of the refusal's reason, which names the bound.
  std::string refusal;
  std::int64_t items = 0;  // what an accepted archive makes
  // GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the
  // object's bytes.
  friend void PrintTo(const SurveyCase& row, std::ostream* out) { *out << row.name; }
};

class Survey : public ::testing::TestWithParam<SurveyCase> {};

TEST_P(Survey, BoundsWhatTheArchiveMakesBeforeAnythingIsWritten) {
  const SurveyCase& row = GetParam();
  TemporaryDirectory root;
  const fs::path archive = root / "Corvane.zip";
  const fs::path staging = root / "staging";
  fs::create_directory(staging);
  const std::vector<ZipEntry> entries = row.entries();
  writeZip(archive, entries);
  // Files from filesNamed hold one byte each, so for rows made only of them the entry count is
  // also the byte total.
  const ArchiveTotals listed{static_cast<std::int64_t>(entries.size()),
                             static_cast<std::int64_t>(entries.size())};

  // Filled through the pointer, so the figures can still be checked when the survey throws and
  // returns nothing.
  ArchiveSurvey counted;
  std::string reason;
  const auto started = std::chrono::steady_clock::now();
  try {
    const ArchiveSurvey survey = surveyZipArchive(archive, listed, &counted);
    EXPECT_EQ(survey.items, counted.items);
  } catch (const InstallerFailureError& error) {
    EXPECT_EQ(error.failure(), InstallerFailure::failed);
    reason = error.reason();
  }
  // For the record only: how long the survey took, apart from making the archive.
  RecordProperty("surveyMicroseconds",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count()));
  RecordProperty("bookkeepingBytes", static_cast<int>(counted.bookkeepingBytes));
  // Far below what the names' every prefix would take.
  EXPECT_LT(counted.bookkeepingBytes, std::int64_t{64} << 20);
  if (row.refusal.empty()) {
    EXPECT_EQ(reason, "");
    EXPECT_EQ(counted.items, row.items);
    return;
  }
  // If the survey threw nothing, `reason` is still empty and this fails, so a wrongly accepted
  // archive is caught here.
  EXPECT_NE(reason.find(row.refusal), std::string::npos) << reason;
  // The extraction surveys first: nothing is written.
  EXPECT_THROW(extractZipArchive(archive, staging, listed, {}), InstallerFailureError);
  EXPECT_TRUE(fs::is_empty(staging));
}

const std::string overItems = "more than 10000 files, folders and links";

// The deepName rows stay modest in entries but not in items: 3000 files at depth 60 make 3000 * 61
// + 1 = 183001, and 200 at depth 50 make 200 * 51 + 1 = 10201. Row names become test names, so
// they must be unique and use only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, Survey,
    ::testing::Values(
        // Names that imply far more folders than the archive has entries.
        SurveyCase{"threeThousandDeepPaths",
                   [] { return filesNamed(3000, [](int i) { return deepName(i, 60); }); },
                   overItems},
        SurveyCase{"threeHundredMaximalNames",
                   [] {
                     // With 64 components, each name adds 62 folders and a file below the shared
                     // "Corvane.app", so 300 of them make 300 * 63 + 1 = 18901 items without
                     // breaking a bound on the name itself.
                     return filesNamed(300, [](int i) {
                       return nameOf(std::to_string(i), maximumNameComponents, maximumNameBytes);
                     });
                   },
                   overItems},
        SurveyCase{"elevenHundredMaximalNames",
                   [] {
                     return filesNamed(1100, [](int i) {
                       return nameOf(std::to_string(i), maximumNameComponents, maximumNameBytes);
                     });
                   },
                   overItems},
        SurveyCase{"threeHundredNamesOf4093Bytes",
                   [] {
                     // Only the name length is out of bounds here: 20 components of at most 227
                     // bytes each are allowed, and the items would come to 300 * 19 + 1 = 5701.
                     return filesNamed(300,
                                       [](int i) { return nameOf(std::to_string(i), 20, 4093); });
                   },
                   "longer than the 1024 bytes a name may have"},
        SurveyCase{"tenThousandImpliedFolders",
                   [] { return filesNamed(200, [](int i) { return deepName(i, 50); }); },
                   overItems},
        // Exactly at the entry limit, and one over: "Corvane.app", 99 folders of 100 files,
        // the folders implied by the files' names.
        SurveyCase{"tenThousandItems",
                   [] {
                     return filesNamed(9900, [](int i) {
                       return "Corvane.app/" + std::to_string(i / 100) + "/" +
                              std::to_string(i % 100);
                     });
                   },
                   "", 10000},
        SurveyCase{"tenThousandAndOneItems",
                   [] {
                     auto entries = filesNamed(9900, [](int i) {
                       return "Corvane.app/" + std::to_string(i / 100) + "/" +
                              std::to_string(i % 100);
                     });
                     // The files use folders 0 to 98, so "extra" is new and brings the 10000 items
                     // to 10001.
                     entries.push_back(zipFolder("Corvane.app/extra/"));
                     return entries;
                   },
                   overItems},
        // Each bound, met and exceeded by one byte or component.
        SurveyCase{"aNameOfTheMostBytes",
                   [] { return filesNamed(1, [](int) { return nameOf("n", 8, 1024); }); }, "", 8},
        SurveyCase{"aNameOneByteTooLong",
                   [] { return filesNamed(1, [](int) { return nameOf("n", 8, 1025); }); },
                   "is 1025 bytes long, longer than the 1024 bytes a name may have"},
        SurveyCase{"aComponentOfTheMostBytes",
                   [] {
                     return filesNamed(1,
                                       [](int) { return "Corvane.app/" + std::string(255, 'c'); });
                   },
                   "", 2},
        SurveyCase{"aComponentOneByteTooLong",
                   [] {
                     // The whole name is 12 + 256 = 268 bytes, well within 1024, so only the
                     // component bound can refuse it.
                     return filesNamed(1,
                                       [](int) { return "Corvane.app/" + std::string(256, 'c'); });
                   },
                   "has a component of 256 bytes, longer than the 255 bytes a component may have"},
        SurveyCase{"aNameOfTheMostComponents",
                   [] { return filesNamed(1, [](int) { return nameOf("n", 64, 200); }); }, "", 64},
        SurveyCase{"aNameOfOneComponentTooMany",
                   [] { return filesNamed(1, [](int) { return nameOf("n", 65, 200); }); },
                   "has 65 components, more than the 64 a name may have"}),
    [](const auto& row) { return std::string(row.param.name); });

// The table's tests run under the suite name "Table/Survey", so this plain test does not clash
// with the fixture class of the same name.
TEST(Survey, CountsEachFolderOnceAndAllowsForItsBlock) {
  TemporaryDirectory root;
  const fs::path archive = root / "Corvane.zip";
  // Explicit and implied folders alike, one of them both: "Corvane.app", "Contents", "MacOS",
  // "Resources".
  writeZip(archive,
           {zipFolder("Corvane.app/Contents/"), zipFile("Corvane.app/Contents/MacOS/a", "1"),
            zipFile("Corvane.app/Contents/MacOS/b", "22"),
            zipFile("Corvane.app/Contents/Resources/c", "333")});
  // Four entries holding 1 + 2 + 3 bytes. The survey finds 7 items, the 3 files and 4 folders,
  // because "Contents" counts once although it is both listed and implied.
  const ArchiveTotals listed{4, 6};
  const ArchiveSurvey survey = surveyZipArchive(archive, listed);
  EXPECT_EQ(survey.items, 7);
  EXPECT_EQ(survey.folders, 4);
  EXPECT_EQ(survey.bytesNeeded(listed), 6 + 4 * folderBlockBytes);
}

}  // namespace
}  // namespace corvane
