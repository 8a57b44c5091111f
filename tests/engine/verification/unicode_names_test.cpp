// Names are bytes from the release tool's archive to the verified app: a name in either Unicode
// form installs as it was signed, and both forms of one name are two files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/archive/archive_survey.h"
#include "engine/archive/zip_directory.h"
#include "engine/archive/zip_extraction.h"
#include "engine/archive/zip_source.h"
#include "engine/verification/application_verification.h"
#include "foundation/failure.h"
#include "foundation/plain_main_loop.h"
#include "platform/system/current_architecture.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/signing/signed_bundle.h"
#include "tests/support/temporary_directory.h"
#include "tools/release/release_package.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

const std::string resources = "Contents/Resources/";
const std::string composed = "R\xC3\xA9sum\xC3\xA9.txt";      // NFC
const std::string decomposed = "Re\xCC\x81sume\xCC\x81.txt";  // NFD

struct NameCase {
  const char* name;
  std::vector<std::string> signedNames;  // resources in the app when it is signed
  std::vector<std::string> addedNames;   // resources added after signing
  std::string refusal;                   // empty: the app verifies
};

TEST(UnicodeNames, InstallAsSignedByteForByte) {
  const NameCase cases[] = {
      {"a decomposed name", {decomposed}, {}, ""},
      {"a composed name", {composed}, {}, ""},
      {"both forms, both signed", {composed, decomposed}, {}, ""},
      // ext4 tells them apart, and so does the signature: the unsigned one is an added file.
      {"both forms, one signed", {decomposed}, {composed}, resources + "R%C3%A9sum%C3%A9.txt"},
  };
  const codesign::DevelopmentPki pki = testing::makeTestPki(testing::testTeamIdentifier);
  for (const NameCase& row : cases) {
    SCOPED_TRACE(row.name);
    testing::TemporaryDirectory root;
    PlainMainLoop mainLoop;
    Settings settings = testing::makeTestEnvironment(root, mainLoop).settings;
    settings.codeSigningAnchorPem = pki.rootPem;
    settings.policyCheckerPath = CORVANE_POLICY_CHECKER;

    const fs::path app = root / "build/Corvane.app";
    testing::makeBundle(app, [&](testing::BundleContents& bundle) {
      for (const std::string& name : row.signedNames) {
        bundle.files[resources + name] = "the file named " + name;
      }
    });
    testing::signBundle(app, pki);
    for (const std::string& name : row.addedNames) {
      testing::writeFile(app / (resources + name), "the file named " + name);
    }
    const fs::path archive = root / "Corvane.zip";
    release_tool::writeAppArchive(app, archive);

    // The release tool's archive holds the names as the files have them.
    ZipFileSource source(archive);
    std::set<std::string> archived;
    for (const ZipEntryRecord& entry : readZipDirectory(source, 10'000).entries) {
      archived.insert(entry.name);
    }
    std::set<std::string> expected;
    for (const auto* names : {&row.signedNames, &row.addedNames}) {
      for (const std::string& name : *names) {
        expected.insert("Corvane.app/" + resources + name);
        EXPECT_TRUE(archived.count("Corvane.app/" + resources + name)) << name;
      }
    }

    const fs::path staging = root / "staging";
    fs::create_directory(staging);
    const ArchiveTotals listed{static_cast<std::int64_t>(archived.size()), 1 << 20};
    extractZipArchive(surveyZipArchive(archive, listed), staging, {});
    std::set<std::string> installed;
    for (const auto& item : fs::directory_iterator(staging / "Corvane.app" / resources)) {
      if (item.path().extension() == ".txt") {
        installed.insert("Corvane.app/" + resources + item.path().filename().string());
      }
    }
    EXPECT_EQ(installed, expected);
    for (const std::string& name : expected) {
      EXPECT_EQ(testing::readFile(staging / name),
                "the file named " + name.substr(name.rfind('/') + 1));
    }

    std::string reason;
    try {
      verifyApplication(staging / "Corvane.app", "1.0.0", platform::currentArchitecture(),
                        settings);
    } catch (const InstallerFailureError& error) {
      reason = error.reason();
    }
    if (row.refusal.empty()) {
      EXPECT_EQ(reason, "");
    } else {
      EXPECT_NE(reason.find(row.refusal), std::string::npos) << reason;
    }
  }
}

}  // namespace
}  // namespace corvane
