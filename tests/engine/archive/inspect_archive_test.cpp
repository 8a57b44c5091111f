/*
 * Checks how a ZIP's listing turns into an entry count and a byte total, or into a refusal with an
 * exact reason. The fixture's settings name the listing tool; inspectTotals passes them to
 * inspectArchive, and inspect folds the result or the refusal into one string that a table row can
 * compare. Tests of parsing and limits first call useFakeListingTool, which redirects those
 * settings to a script for the rest of the test. The tests that never call it run the real zipinfo
 * on files they write themselves.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "engine/archive/archive.h"
#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "foundation/plain_main_loop.h"
#include "platform/process/process_runner.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::writeFile;

class InspectArchive : public ::testing::Test {
 protected:
  // A stand-in listing tool: it records its arguments, prints `listing.txt` and exits with the
  // status in `status.txt`.
  void useFakeListingTool(const std::string& listing, int status = 0) {
    // The script finds its companion files through "$0", so they sit beside it as zipinfo.listing
    // and zipinfo.arguments. Keeping the listing out of the script's text lets it hold NUL bytes
    // or 200,000 digits without shell quoting; only the exit status is written into the script.
    const auto tool = root / "bin/zipinfo";
    writeFile(tool,
              "#!/bin/sh\n"
              "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > \"$0.arguments\"\n"
              "/bin/cat \"$0.listing\"\n"
              "exit " +
                  std::to_string(status) + "\n");
    // The script is launched as a program, so it needs the execute bit.
    fs::permissions(tool, fs::perms::owner_all);
    writeFile(root / "bin/zipinfo.listing", listing);
    environment.settings.zipinfoPath = tool;
  }
  // The listed size, the one figure the space check needs, or the refusal's reason.
  std::string inspect(const fs::path& archive) {
    try {
      return std::to_string(inspectTotals(archive).bytes);
    } catch (const InstallerFailureError& error) {
      // Only the `failed` kind yields "refused: ", so a refusal of another kind cannot match an
      // expected reason by accident. A LaunchError is not caught here and reaches the caller.
      if (error.failure() != InstallerFailure::failed) {
        return "refused as " + std::string(error.key());
      }
      return "refused: " + error.reason();
    }
  }
  ArchiveTotals inspectTotals(const fs::path& archive) {
    // Built anew on each call, after the test has set zipinfoPath, so the settings read back from
    // the installer include that change.
    const MacInstaller installer(testing::productionOrigin(environment), environment);
    return inspectArchive(archive, installer.environment().settings);
  }

  // The order matters: members are initialised as declared, and the environment's initialiser uses
  // both root and mainLoop.
  TemporaryDirectory root;
  PlainMainLoop mainLoop;
  InstallerEnvironment environment = testing::makeTestEnvironment(root, mainLoop);
};

TEST_F(InspectArchive, ReadsTheTotalsWithinTheLimitsAndNamesTheLimitItRefuses) {
  struct Case {
    std::string listing;
    std::string outcome;  // the size, or the refusal's reason
  };
  // Each row supplies the text up to the byte figure: "1 file, 10" becomes "1 file, 10 bytes
  // uncompressed, 8 bytes compressed:  0.0%".
  const std::string summary = " bytes uncompressed, 8 bytes compressed:  0.0%\n";
  const std::string noTotals =
      "refused: the archive's listing has no totals line (\"N files, N bytes uncompressed\")";
  // Starts the refusal of an entry count above the signed 64-bit maximum. 9223372036854775807
  // still fits and is quoted as a count; one more is described only by its 19 digits.
  const std::string tooManyDigits = "refused: the archive's listing gives its entries as a number";
  // Both limits are inclusive: 10,000 entries and 2,147,483,648 bytes pass, one more of either is
  // refused. The plural "s" is optional whatever the count, but spacing and spelling are exact.
  // The row with a NUL passes its length, 12, explicitly, because a plain literal would end at the
  // NUL.
  const Case cases[] = {
      {"1 file, 10" + summary, "10"},
      {"3 file, 7" + summary, "7"},
      {"10000 files, 5" + summary, "5"},
      {"10001 files, 5" + summary,
       "refused: the archive's listing has 10,001 entries, at most 10,000 are allowed"},
      {"0 files, 5" + summary,
       "refused: the archive's listing has 0 entries, at least 1 is needed"},
      {"3 files, 2147483648" + summary, "2147483648"},
      {"3 files, 2147483649" + summary,
       "refused: the archive's listing declares 2,147,483,649 bytes expanded, at most "
       "2,147,483,648 bytes (2 GiB) are allowed"},
      {"3 files, 0" + summary,
       "refused: the archive's listing declares 0 bytes expanded, at least 1 is needed"},
      {"0012 files, 0034" + summary, "34"},
      // Counts that do not fit 64 bits are refused, not wrapped (2^64 + 1 would wrap to 1).
      {"18446744073709551617 files, 5" + summary,
       tooManyDigits + " of 20 digits, at most 10,000 are allowed"},
      {"3 files, 18446744073709551617" + summary,
       "refused: the archive's listing gives its expanded size as a number of 20 digits, at most "
       "2,147,483,648 bytes (2 GiB) are allowed"},
      {"9223372036854775807 files, 5" + summary,
       "refused: the archive's listing has 9,223,372,036,854,775,807 entries, at most 10,000 are "
       "allowed"},
      {"9223372036854775808 files, 5" + summary,
       tooManyDigits + " of 19 digits, at most 10,000 are allowed"},
      // The entry count is judged first, the size only after it.
      {"0 files, 18446744073709551617" + summary,
       "refused: the archive's listing has 0 entries, at least 1 is needed"},
      {"", noTotals},
      {"Archive:  Corvane.zip\nno totals here\n", noTotals},
      {"3 filess, 5" + summary, noTotals},
      {"3 files,  5" + summary, noTotals},
      {"3 files, 5 bytes compressed\n", noTotals},
      // Unanchored: the first match anywhere in the output counts, even an unusable one.
      {"Archive: x.zip\nzip12 files, 34" + summary, "34"},
      {"2 files, 20" + summary + "3 files, 30" + summary, "20"},
      {"0 files, 1" + summary + "3 files, 30" + summary,
       "refused: the archive's listing has 0 entries, at least 1 is needed"},
      {std::string("noise\0noise\n", 12) + "4 files, 44" + summary, "44"},
      // A run of digits far longer than any number, which a recursive matcher cannot take.
      {std::string(200'000, '7') + " files, 5" + summary,
       tooManyDigits + " of 200000 digits, at most 10,000 are allowed"},
  };
  for (const auto& test : cases) {
    useFakeListingTool(test.listing);
    // No Corvane.zip is written in this test; the script merely records the path. The message is
    // cut to 80 characters because one listing holds 200,000 digits.
    EXPECT_EQ(inspect(root / "Corvane.zip"), test.outcome) << test.listing.substr(0, 80);
  }
  // The script overwrites its argument file on each run, so this shows the last row's call: "-t",
  // then the archive, one per line.
  EXPECT_EQ(testing::readFile(root / "bin/zipinfo.arguments"),
            "-t\n" + (root / "Corvane.zip").string() + "\n");
  // The entry count goes with the size: the extraction is held to both.
  useFakeListingTool("10000 files, 5" + summary);
  EXPECT_EQ(inspectTotals(root / "Corvane.zip"), (ArchiveTotals{10000, 5}));
}

TEST_F(InspectArchive, AListingToolThatFailsIsAFailureNotAMissingSummary) {
  // The totals are well within the limits, so only the exit status of 9 can cause the refusal.
  useFakeListingTool("3 files, 30 bytes uncompressed, 8 bytes compressed\n", 9);
  try {
    inspectTotals(root / "Corvane.zip");
    ADD_FAILURE() << "no failure";
  } catch (const InstallerFailureError& error) {
    EXPECT_EQ(error.failure(), InstallerFailure::failed);
  }
  // A tool that cannot be started is a different error type from one that ran and failed.
  environment.settings.zipinfoPath = root / "bin/missing-zipinfo";
  EXPECT_THROW(inspectTotals(root / "Corvane.zip"), LaunchError);
}

TEST_F(InspectArchive, TheRealListingToolsDiagnosisOfADamagedArchiveIsTheReason) {
  // zipinfo says what is wrong on standard output, even when it fails.
  struct Case {
    const char* name;
    std::string bytes;
    const char* diagnosis;
  };
  const Case cases[] = {
      {"not a ZIP at all", std::string(4096, 'x'), "End-of-central-directory signature not found"},
      {"empty", "", "End-of-central-directory signature not found"},
  };
  for (const auto& row : cases) {
    writeFile(root / "Damaged.zip", row.bytes);
    try {
      // Called directly rather than through inspect, because both the failure kind and the full
      // reason are examined.
      inspectTotals(root / "Damaged.zip");
      ADD_FAILURE() << row.name << ": no failure";
    } catch (const InstallerFailureError& error) {
      EXPECT_EQ(error.failure(), InstallerFailure::failed) << row.name;
      EXPECT_NE(error.reason().find("/usr/bin/zipinfo exited with status 9; standard output: "),
                std::string::npos)
          << row.name << ": " << error.reason();
      EXPECT_NE(error.reason().find(row.diagnosis), std::string::npos)
          << row.name << ": " << error.reason();
    }
  }
}

TEST_F(InspectArchive, ReadsARealArchive) {
  // The entries are Corvane.app, Contents, Info.plist, MacOS and the Corvane binary; the two files
  // hold 10 and 5 bytes.
  writeFile(root / "source/Corvane.app/Contents/Info.plist", "0123456789");
  writeFile(root / "source/Corvane.app/Contents/MacOS/Corvane", "abcde");
  platform::runTool("/usr/bin/bsdtar",
                    {"-cf", (root / "Corvane.zip").string(), "--format", "zip", "-C",
                     (root / "source").string(), "Corvane.app"},
                    false);
  // Five entries, folders included, holding 15 bytes.
  EXPECT_EQ(inspect(root / "Corvane.zip"), "15");
  EXPECT_EQ(inspectTotals(root / "Corvane.zip"), (ArchiveTotals{5, 15}));

  // Opens with the signature of a ZIP local file header but has no central directory, so a
  // plausible beginning is not enough to get totals.
  writeFile(root / "damaged.zip", "PK\x03\x04 not really an archive");
  EXPECT_THROW(inspectTotals(root / "damaged.zip"), InstallerFailureError);
}

}  // namespace
}  // namespace corvane
