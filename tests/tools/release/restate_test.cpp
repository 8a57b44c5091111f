// The release tool's statements from its command line: package writes one at its manifest's
// digest and prints its expiry; restate signs every family's current statement again, carrying and
// extending the revocation list, without touching archives, manifests or earlier statements.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/codesign/signed_statement.h"
#include "platform/crypto/sha256.h"
#include "platform/system/current_architecture.h"
#include "release/release_layout.h"
#include "release/release_statement.h"
#include "tests/support/signing/signed_bundle.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tools/run_program.h"
#include "tools/codesign/development_pki.h"
#include "tools/release/release_package.h"
#include "tools/release/release_tree.h"
#include "tools/release/statement_signing.h"

namespace corvane::release_tool {
namespace {

namespace fs = std::filesystem;

class Restate : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeFile(folder / "root.pem", pki.rootPem);
    codesign::DevelopmentPkiOptions options;
    options.team = "TESTTEAM01";
    options.role = codesign::LeafRole::releaseStatement;
    codesign::writeLeaf(codesign::issueLeaf(pki, options), folder / "statement");
    testing::makeBundle(folder / "build/Corvane.app", [](testing::BundleContents& bundle) {
      bundle.version = bundle.shortVersion = "2.0.0";
    });
    testing::signBundle(folder / "build/Corvane.app", pki);
  }

  std::vector<std::string> signing() const {
    return {"--statement-key",   (folder / "statement/leaf.key").string(),
            "--statement-chain", (folder / "statement/chain.pem").string(),
            "--anchor",          (folder / "root.pem").string()};
  }

  testing::ProgramRun release(std::vector<std::string> arguments) const {
    return testing::runProgram(CORVANE_RELEASE_PROGRAM, arguments);
  }

  testing::ProgramRun package() const {
    return package(folder / "build/Corvane.app", "2.0.0", {"--valid-for", "10"});
  }

  // Packages `app` as `version` into the tree, signed, with `extra` flags.
  testing::ProgramRun package(const fs::path& app, const std::string& version,
                              std::vector<std::string> extra) const {
    std::vector<std::string> arguments = {"package",
                                          "--app",
                                          app.string(),
                                          "--version",
                                          version,
                                          "--arch",
                                          std::string(architecture.rawValue()),
                                          "--storage",
                                          "https://s.example.test",
                                          "--out",
                                          tree().string(),
                                          "--team",
                                          "TESTTEAM01"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const auto more = signing();
    arguments.insert(arguments.end(), more.begin(), more.end());
    return release(arguments);
  }

  testing::ProgramRun restate(std::vector<std::string> extra) const {
    std::vector<std::string> arguments = {"restate", "--tree", tree().string()};
    const auto more = signing();
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return release(arguments);
  }

  fs::path tree() const { return folder / "tree"; }
  fs::path manifestOf(MacArchitecture family) const { return tree() / manifestEndpoint(family); }
  fs::path statementOf(MacArchitecture family) const {
    return statementFileFor(manifestOf(family), testing::readFile(manifestOf(family)));
  }
  ReleaseStatement statement(MacArchitecture family) const {
    return ReleaseStatement::decode(
        platform::verifySignedStatement(testing::readFile(statementOf(family)), pki.rootPem)
            .content);
  }

  testing::TemporaryDirectory folder;
  const codesign::DevelopmentPki pki = testing::makeTestPki();
  const MacArchitecture architecture = platform::currentArchitecture();
  const MacArchitecture other =
      architecture == MacArchitecture::arm64 ? MacArchitecture::x64 : MacArchitecture::arm64;
};

TEST_F(Restate, PackageWritesTheStatementAndRestateRenewsAndRevokesForEveryFamily) {
  const auto packaged = package();
  ASSERT_EQ(packaged.status, 0) << packaged.error;
  const ReleaseStatement first = statement(architecture);
  EXPECT_EQ(first.expires - first.issued, std::chrono::days(10));
  EXPECT_NE(packaged.error.find("expires " + formatUtcTime(first.expires)), std::string::npos)
      << packaged.error;
  EXPECT_EQ(first.manifestSha256, platform::sha256Hex(testing::readFile(manifestOf(architecture))));
  EXPECT_TRUE(first.revokedSigners.empty());

  // The other family's manifest of the same release, as another build would have published it.
  const auto otherManifest = manifestForArchive(tree() / archiveLocation("2.0.0", architecture),
                                                "2.0.0", other, "https://s.example.test");
  testing::writeFile(manifestOf(other), manifestJson(otherManifest));
  const std::string manifestBefore = testing::readFile(manifestOf(architecture));

  testing::writeFile(folder / "leaked.pem", pki.leafPem);
  const auto revoked =
      restate({"--revoke", (folder / "leaked.pem").string(), "--issued", "2026-12-01T00:00:00Z"});
  ASSERT_EQ(revoked.status, 0) << revoked.error;
  const std::vector<std::string> leaked = {revokedSignerOf(pki.leafPem)};
  for (const MacArchitecture family : {architecture, other}) {
    const ReleaseStatement restated = statement(family);
    EXPECT_EQ(restated.revokedSigners, leaked) << family.rawValue();
    EXPECT_EQ(restated.architecture, family.rawValue());
    EXPECT_EQ(formatUtcTime(restated.issued), "2026-12-01T00:00:00Z");
    EXPECT_EQ(restated.expires - restated.issued, std::chrono::days(30)) << "the default validity";
    EXPECT_FALSE(restated.allowDowngrade);
  }
  EXPECT_EQ(testing::readFile(manifestOf(architecture)), manifestBefore);

  // The next release's statement keeps the list too, at the new manifest's own address; the
  // earlier manifest's statement stays where it was, for whoever still holds that manifest.
  const fs::path earlierStatement = statementOf(architecture);
  const std::string earlierBytes = testing::readFile(earlierStatement);
  testing::makeBundle(folder / "next/Corvane.app", [](testing::BundleContents& bundle) {
    bundle.version = bundle.shortVersion = "2.1.0";
  });
  testing::signBundle(folder / "next/Corvane.app", pki);
  const auto packagedNext = package(folder / "next/Corvane.app", "2.1.0", {});
  ASSERT_EQ(packagedNext.status, 0) << packagedNext.error;
  EXPECT_NE(statementOf(architecture), earlierStatement);
  EXPECT_EQ(statement(architecture).version, "2.1.0");
  EXPECT_EQ(statement(architecture).revokedSigners, leaked);
  EXPECT_EQ(testing::readFile(earlierStatement), earlierBytes);

  // A later restate carries the list on and may allow a downgrade. It renews the current
  // statements in place and leaves the earlier one to expire.
  const auto renewed = restate({"--allow-downgrade", "--valid-for", "7"});
  ASSERT_EQ(renewed.status, 0) << renewed.error;
  for (const MacArchitecture family : {architecture, other}) {
    EXPECT_EQ(statement(family).revokedSigners, leaked);
    EXPECT_TRUE(statement(family).allowDowngrade);
    EXPECT_EQ(statement(family).expires - statement(family).issued, std::chrono::days(7));
  }
  EXPECT_EQ(testing::readFile(earlierStatement), earlierBytes);
}

// A tree written when each manifest had one statement beside it (its path plus ".statement"):
// restate carries that statement's revocation list into the statement at the manifest's digest.
TEST_F(Restate, CarriesTheListOfAStatementBesideTheManifest) {
  ASSERT_EQ(package().status, 0);
  testing::writeFile(folder / "leaked.pem", pki.leafPem);
  ASSERT_EQ(restate({"--revoke", (folder / "leaked.pem").string()}).status, 0);
  fs::rename(statementOf(architecture), earlierStatementFileFor(manifestOf(architecture)));
  fs::remove(statementOf(architecture).parent_path());

  const auto restated = restate({});
  ASSERT_EQ(restated.status, 0) << restated.error;
  EXPECT_EQ(statement(architecture).revokedSigners,
            std::vector<std::string>{revokedSignerOf(pki.leafPem)});
}

TEST_F(Restate, RefusesWhatWouldLoseOrForgeTheList) {
  ASSERT_EQ(package().status, 0);
  const std::string before = testing::readFile(statementOf(architecture));

  // A statement that does not verify would lose its list without a word.
  std::string tampered = before;
  tampered[tampered.size() / 2] ^= 0x01;
  testing::writeFile(statementOf(architecture), tampered);
  const auto refused = restate({});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.error.find("cannot carry on the revocation list"), std::string::npos)
      << refused.error;
  EXPECT_EQ(testing::readFile(statementOf(architecture)), tampered) << "the tree was changed";
  testing::writeFile(statementOf(architecture), before);

  // The code-signing leaf is not a statement signer.
  const auto wrongLeaf = release({"restate", "--tree", tree().string(), "--statement-key",
                                  (folder / "statement/leaf.key").string(), "--statement-chain",
                                  (folder / "statement/chain.pem").string(), "--anchor",
                                  (folder / "root.pem").string(), "--valid-for", "0"});
  EXPECT_EQ(wrongLeaf.status, 1) << "a validity of 0 days";
  testing::writeFile(folder / "code.key", pki.leafKeyPem);
  testing::writeFile(folder / "code-chain.pem", pki.chainPem());
  const auto codeLeaf =
      release({"restate", "--tree", tree().string(), "--statement-key",
               (folder / "code.key").string(), "--statement-chain",
               (folder / "code-chain.pem").string(), "--anchor", (folder / "root.pem").string()});
  EXPECT_EQ(codeLeaf.status, 1);
  EXPECT_NE(codeLeaf.error.find("signs code, not release statements"), std::string::npos)
      << codeLeaf.error;
  EXPECT_EQ(testing::readFile(statementOf(architecture)), before);

  const auto empty = release({"restate", "--tree", (folder / "nothing").string(), "--statement-key",
                              (folder / "statement/leaf.key").string(), "--statement-chain",
                              (folder / "statement/chain.pem").string()});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.error.find("holds no manifest"), std::string::npos) << empty.error;
  // Without the statement flags, package refuses to publish at all.
  const auto unsigned_ =
      release({"package", "--app", (folder / "build/Corvane.app").string(), "--version", "2.0.0",
               "--arch", std::string(architecture.rawValue()), "--storage",
               "https://s.example.test", "--out", (folder / "t2").string()});
  EXPECT_EQ(unsigned_.status, 2);
  EXPECT_FALSE(fs::exists(folder / "t2"));
}

}  // namespace
}  // namespace corvane::release_tool
