/*
 * Checks how command-line flags are laid over the build's settings. Each test hands
 * parseHeadlessOptions an argument list and the same made-up defaults, then looks at the merged
 * result or expects a UsageError. Together they fix three rules: an omitted flag keeps its
 * default, a given flag replaces its own setting, and an unusable command line is refused as a
 * whole.
 */
#include "tools/headless/headless_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temporary_directory.h"

namespace corvane::headless {
namespace {

using testing::TemporaryDirectory;

// The values are distinct and recognizable, so an assertion shows whether a setting came from here
// or from a flag. The extra trust file and the release statement mode are left as Settings creates
// them.
Settings buildDefaults() {
  Settings settings;
  settings.productionOrigin = "https://corvane.example.test";
  settings.previewOrigin = "https://preview.corvane.example.test";
  settings.storageBaseUrl = "https://storage.corvane.example.test";
  settings.teamIdentifier = "CORVANE001";
  settings.codeSigningAnchorPem = "built-in anchor";
  settings.applicationsFolder = "/Applications";
  return settings;
}

TEST(HeadlessOptions, OmittedFlagsKeepTheBuildSettings) {
  const HeadlessOptions options =
      parseHeadlessOptions({"--origin", "https://127.0.0.1:8443"}, buildDefaults());
  EXPECT_EQ(options.origin.absoluteString(), "https://127.0.0.1:8443");
  // Without --attempts there is a single attempt.
  EXPECT_EQ(options.attempts, 1);
  EXPECT_EQ(options.settings.previewOrigin, "https://preview.corvane.example.test");
  EXPECT_EQ(options.settings.storageBaseUrl, "https://storage.corvane.example.test");
  EXPECT_EQ(options.settings.teamIdentifier, "CORVANE001");
  EXPECT_EQ(options.settings.codeSigningAnchorPem, "built-in anchor");
  EXPECT_EQ(options.settings.extraTrustFile, std::filesystem::path());
  EXPECT_EQ(options.settings.applicationsFolder, "/Applications");
  // Neither the defaults above nor the flags set this mode, so the release statement is required
  // unless a flag turns it off.
  EXPECT_EQ(options.settings.releaseStatement, ReleaseStatementMode::required);
}

TEST(HeadlessOptions, FlagsReplaceTheirSettings) {
  TemporaryDirectory folder;
  // The body is only a fragment, yet the flags must accept it: at this point the file needs the
  // look of a PEM certificate, not a complete one.
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  testing::writeFile(folder / "anchor.pem", pem);
  testing::writeFile(folder / "ca.pem", pem);
  const HeadlessOptions options = parseHeadlessOptions(
      {"--origin", "https://localhost:47801", "--preview-origin", "https://127.0.0.1:47801",
       "--storage", "https://127.0.0.2:47801", "--team", "TESTTEAM01", "--anchor",
       (folder / "anchor.pem").string(), "--ca", (folder / "ca.pem").string(), "--applications",
       (folder / "Applications").string(), "--attempts", "3", "--release-statement", "off"},
      buildDefaults());
  EXPECT_EQ(options.origin.absoluteString(), "https://localhost:47801");
  EXPECT_EQ(options.settings.previewOrigin, "https://127.0.0.1:47801");
  EXPECT_EQ(options.settings.storageBaseUrl, "https://127.0.0.2:47801");
  EXPECT_EQ(options.settings.teamIdentifier, "TESTTEAM01");
  // --anchor stores the file's text, whereas --ca below stores only the path.
  EXPECT_EQ(options.settings.codeSigningAnchorPem, pem);
  EXPECT_EQ(options.settings.extraTrustFile, folder / "ca.pem");
  EXPECT_EQ(options.settings.applicationsFolder, folder / "Applications");
  EXPECT_EQ(options.attempts, 3);
  EXPECT_EQ(options.settings.releaseStatement, ReleaseStatementMode::off);
  // What is not a flag stays the build's.
  EXPECT_EQ(options.settings.productionOrigin, "https://corvane.example.test");
}

TEST(HeadlessOptions, RefusesUnusableCommandLines) {
  TemporaryDirectory folder;
  // This file exists and can be read, so its refusal must come from its content, unlike that of
  // missing.pem.
  testing::writeFile(folder / "not-a-certificate.pem", "hello\n");
  const std::string origin = "https://localhost:47801";
  // From the repeated --origin onwards, each row opens with a valid origin, so what follows it is
  // the cause of the refusal. For --attempts, 0 and 101 lie outside the range, and "2x" must not
  // be read as 2.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--attempts", "2"},
      {"--origin"},
      {"--origin", "http://localhost:47801"},
      {"--origin", "localhost:47801"},
      {"--origin", origin, "--origin", origin},
      {"--origin", origin, "--attempts", "0"},
      {"--origin", origin, "--attempts", "-1"},
      {"--origin", origin, "--attempts", "2x"},
      {"--origin", origin, "--attempts", "101"},
      {"--origin", origin, "--anchor", (folder / "missing.pem").string()},
      {"--origin", origin, "--anchor", (folder / "not-a-certificate.pem").string()},
      {"--origin", origin, "--ca", (folder / "missing.pem").string()},
      {"--origin", origin, "--storage", "ftp://storage"},
      {"--origin", origin, "--team", ""},
      {"--origin", origin, "--verbose"},
      {"--origin", origin, "--release-statement", "optional"},
      {"--origin", origin, "extra"},
  };
  for (const auto& arguments : cases) {
    // Joins the arguments for the failure message, since the rows have no names; the empty row
    // prints as an empty text.
    std::string line;
    for (const auto& argument : arguments) {
      line += argument + " ";
    }
    EXPECT_THROW(parseHeadlessOptions(arguments, buildDefaults()), UsageError) << line;
  }
}

}  // namespace
}  // namespace corvane::headless
