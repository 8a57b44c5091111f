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

// Gives each test its own folder with a root, a statement leaf and a signed 2.0.0 app, and wraps
// the release program's subcommands. The helpers run the real program and return its exit status
// and output, so tests judge it as a publisher would. The tree itself starts out missing; a test
// fills it by packaging.
class Restate : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeFile(folder / "root.pem", pki.rootPem);
    codesign::DevelopmentPkiOptions options;
    options.team = "TESTTEAM01";
    options.role = codesign::LeafRole::releaseStatement;
    // Writes the files that signing() refers to, leaf.key and chain.pem, plus leaf.pem, which one
    // test tries to revoke.
    codesign::writeLeaf(codesign::issueLeaf(pki, options), folder / "statement");
    testing::makeBundle(folder / "build/Corvane.app", [](testing::BundleContents& bundle) {
      bundle.version = bundle.shortVersion = "2.0.0";
    });
    testing::signBundle(folder / "build/Corvane.app", pki);
  }

  // The flags for the fixture's default statement leaf. The package and restate helpers add them
  // on their own; a test that needs another leaf uses signedWith() and must leave these out.
  std::vector<std::string> signing() const {
    return {"--statement-key",   (folder / "statement/leaf.key").string(),
            "--statement-chain", (folder / "statement/chain.pem").string(),
            "--anchor",          (folder / "root.pem").string()};
  }

  // Returns the run even when the program fails, so a test can check the status and the message
  // together. In these tests 0 means done, 1 refused, 2 an unusable command line and 3, from
  // status, a deadline that is near.
  testing::ProgramRun release(std::vector<std::string> arguments) const {
    return testing::runProgram(CORVANE_RELEASE_PROGRAM, arguments);
  }

  // Asks for 10 days, not the default of 30, so a test can tell that the flag took effect.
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

  // No architecture is passed: restate works on whatever manifests the tree holds. The extra flags
  // come last, after the signing flags.
  testing::ProgramRun restate(std::vector<std::string> extra) const {
    std::vector<std::string> arguments = {"restate", "--tree", tree().string()};
    const auto more = signing();
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return release(arguments);
  }

  // A code-signing leaf of the PKI that signed nothing in the tree.
  const std::string& leakedLeaf() {
    // Issued once and then kept, because tests call this several times and compare the signer's
    // digest. A newly issued leaf on each call would not match the one that was revoked.
    if (leaked_.empty()) {
      codesign::DevelopmentPkiOptions options;
      options.team = "TESTTEAM01";
      leaked_ = codesign::issueLeaf(pki, options).leafPem;
    }
    return leaked_;
  }

  // A statement leaf of the PKI written to `name`/leaf.key and chain.pem, valid until `until`.
  fs::path statementLeaf(const std::string& name, std::chrono::seconds until,
                         const codesign::DevelopmentPki& under,
                         std::chrono::seconds from = -std::chrono::hours(1)) const {
    codesign::DevelopmentPkiOptions options;
    options.team = "TESTTEAM01";
    options.role = codesign::LeafRole::releaseStatement;
    // Both ends are offsets from the present, and negative values lie in the past. With the
    // default start of one hour ago and an end of minus 30 minutes, the leaf was valid for half an
    // hour and has already expired.
    options.leafValidFrom = from;
    options.leafValidUntil = until;
    codesign::writeLeaf(codesign::issueLeaf(under, options), folder / name);
    return folder / name;
  }

  // The anchor stays the fixture's own root whichever leaf is given. That is what lets a test
  // offer a leaf from a different root and see it refused.
  std::vector<std::string> signedWith(const fs::path& leaf) const {
    return {"--statement-key",   (leaf / "leaf.key").string(),
            "--statement-chain", (leaf / "chain.pem").string(),
            "--anchor",          (folder / "root.pem").string()};
  }

  // Packs a signed bundle of `version` into the tree with `extra` flags after the standard ones
  // (a later --statement-key replaces nothing: give the flags once).
  testing::ProgramRun packageVersion(const std::string& version, std::vector<std::string> extra,
                                     bool sign = true) {
    const fs::path app = folder / ("v" + version) / "Corvane.app";
    // A version's bundle is built and signed once and then reused. Signing again could change its
    // bytes, and packaging the same version with other bytes is refused.
    if (!fs::exists(app)) {
      testing::makeBundle(app, [&](testing::BundleContents& bundle) {
        bundle.version = bundle.shortVersion = version;
      });
      testing::signBundle(app, pki);
    }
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
    // Pass false when the extra flags bring their own statement key, chain and anchor, so that
    // each flag appears once.
    if (sign) {
      const auto more = signing();
      arguments.insert(arguments.end(), more.begin(), more.end());
    }
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return release(arguments);
  }

  fs::path tree() const { return folder / "tree"; }
  fs::path manifestOf(MacArchitecture family) const { return tree() / manifestEndpoint(family); }
  // Finds the statement through the bytes of the manifest as it is now. After a new release the
  // same call gives a different path, so a test that wants the earlier statement must keep its
  // path beforehand.
  fs::path statementOf(MacArchitecture family) const {
    return statementFileFor(manifestOf(family), testing::readFile(manifestOf(family)));
  }
  // Verifies the signature against the fixture's root before decoding, so every test that reads a
  // statement this way also checks that it is properly signed.
  ReleaseStatement statement(MacArchitecture family) const {
    return ReleaseStatement::decode(
        platform::verifySignedStatement(testing::readFile(statementOf(family)), pki.rootPem)
            .content);
  }

  testing::TemporaryDirectory folder;
  const codesign::DevelopmentPki pki = testing::makeTestPki();
  std::string leaked_;
  const MacArchitecture architecture = platform::currentArchitecture();
  // Computed from the member above it. Members are initialised in the order they are declared, so
  // this one has to stay below architecture.
  const MacArchitecture other =
      architecture == MacArchitecture::arm64 ? MacArchitecture::x64 : MacArchitecture::arm64;
};

TEST_F(Restate, PackageWritesTheStatementAndRestateRenewsAndRevokesForEveryFamily) {
  const auto packaged = package();
  ASSERT_EQ(packaged.status, 0) << packaged.error;
  const ReleaseStatement first = statement(architecture);
  EXPECT_EQ(first.expires - first.issued, std::chrono::days(10));
  // The expiry is looked for in the error stream, since standard output is reserved for the
  // manifest.
  EXPECT_NE(packaged.error.find("expires " + formatUtcTime(first.expires)), std::string::npos)
      << packaged.error;
  EXPECT_EQ(first.manifestSha256, platform::sha256Hex(testing::readFile(manifestOf(architecture))));
  EXPECT_TRUE(first.revokedSigners.empty());

  // The other family's manifest of the same release, as another build would have published it.
  const auto otherManifest = manifestForArchive(tree() / archiveLocation("2.0.0", architecture),
                                                "2.0.0", other, "https://s.example.test");
  // Written straight into the tree, without a package run, so this family has a manifest but no
  // statement yet. The restate below must create its first one.
  testing::writeFile(manifestOf(other), manifestJson(otherManifest));
  const std::string manifestBefore = testing::readFile(manifestOf(architecture));

  // A leaked code-signing leaf that signs none of the tree's current releases.
  testing::writeFile(folder / "leaked.pem", leakedLeaf());
  const auto revoked =
      restate({"--revoke", (folder / "leaked.pem").string(), "--issued", "2026-12-01T00:00:00Z"});
  ASSERT_EQ(revoked.status, 0) << revoked.error;
  // The list is expected to hold exactly this one digest, so a restate that added the signer twice
  // or brought in another would fail the comparison.
  const std::vector<std::string> leaked = {revokedSignerOf(leakedLeaf())};
  for (const MacArchitecture family : {architecture, other}) {
    const ReleaseStatement restated = statement(family);
    EXPECT_EQ(restated.revokedSigners, leaked) << family.rawValue();
    EXPECT_EQ(restated.architecture, family.rawValue());
    // The issue time is given on the command line, so it can be compared as exact text; without
    // the flag it would depend on the clock.
    EXPECT_EQ(formatUtcTime(restated.issued), "2026-12-01T00:00:00Z");
    EXPECT_EQ(restated.expires - restated.issued, std::chrono::days(30)) << "the default validity";
    EXPECT_FALSE(restated.allowDowngrade);
  }
  // The statement is filed under the manifest's digest, so changing even one byte of the manifest
  // would leave its statement at an address nobody looks up.
  EXPECT_EQ(testing::readFile(manifestOf(architecture)), manifestBefore);

  // The next release's statement keeps the list too, at the new manifest's own address; the
  // earlier manifest's statement stays where it was, for whoever still holds that manifest.
  const fs::path earlierStatement = statementOf(architecture);
  const std::string earlierBytes = testing::readFile(earlierStatement);
  testing::makeBundle(folder / "next/Corvane.app", [](testing::BundleContents& bundle) {
    bundle.version = bundle.shortVersion = "2.1.0";
  });
  testing::signBundle(folder / "next/Corvane.app", pki);
  // No revocation flag is given here. The list in the new statement can therefore come only from
  // the statement already in the tree.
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
  // By now the two families are at different releases, 2.1.0 for this machine's and 2.0.0 for the
  // other, and both current statements must be renewed in one run.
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
  testing::writeFile(folder / "leaked.pem", leakedLeaf());
  ASSERT_EQ(restate({"--revoke", (folder / "leaked.pem").string()}).status, 0);
  // Moves the statement to its older address, leaving none at the digest. The manifest is not
  // touched, so statementOf() still works out the same path.
  fs::rename(statementOf(architecture), earlierStatementFileFor(manifestOf(architecture)));
  // Removes the folder that the move has emptied; fs::remove would throw if it still held a file.
  // It held just one, because restating an unchanged manifest writes to the same digest again.
  fs::remove(statementOf(architecture).parent_path());

  const auto restated = restate({});
  ASSERT_EQ(restated.status, 0) << restated.error;
  // Since that restate had no revocation flag, the digest must have been read from the moved
  // statement.
  EXPECT_EQ(statement(architecture).revokedSigners,
            std::vector<std::string>{revokedSignerOf(leakedLeaf())});
}

TEST_F(Restate, RefusesWhatWouldLoseOrForgeTheList) {
  ASSERT_EQ(package().status, 0);
  // Kept for two uses: to repair the tree after the tampering step, and to show that the refusals
  // after it changed nothing.
  const std::string before = testing::readFile(statementOf(architecture));

  // A statement that does not verify would lose its list without a word.
  std::string tampered = before;
  // Flips the lowest bit of one byte in the middle, so the file keeps its length and nearly all
  // its content but can no longer be accepted as the signed original.
  tampered[tampered.size() / 2] ^= 0x01;
  testing::writeFile(statementOf(architecture), tampered);
  const auto refused = restate({});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.error.find("cannot carry on the revocation list"), std::string::npos)
      << refused.error;
  // The damaged bytes must still be there. Writing a fresh statement in their place would look
  // like a repair, but its revocation list would be empty.
  EXPECT_EQ(testing::readFile(statementOf(architecture)), tampered) << "the tree was changed";
  testing::writeFile(statementOf(architecture), before);

  // The code-signing leaf is not a statement signer.
  const auto wrongLeaf = release({"restate", "--tree", tree().string(), "--statement-key",
                                  (folder / "statement/leaf.key").string(), "--statement-chain",
                                  (folder / "statement/chain.pem").string(), "--anchor",
                                  (folder / "root.pem").string(), "--valid-for", "0"});
  // This run uses the fixture's proper statement key and chain, so the zero validity is the one
  // thing left to refuse. Such a statement would expire at the moment it was issued.
  EXPECT_EQ(wrongLeaf.status, 1) << "a validity of 0 days";
  // This leaf comes from the same PKI and chains to the same root, so the chain check has nothing
  // to object to. The refusal has to rest on the leaf's role.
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

  // The path does not exist. Restating nothing is reported as an error, not as a success with no
  // work done, so a mistyped tree path is noticed.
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
  // Missing flags give status 2, unlike the refusals above with status 1, and the output folder is
  // not even created.
  EXPECT_EQ(unsigned_.status, 2);
  EXPECT_FALSE(fs::exists(folder / "t2"));
}

// What every installer would refuse is refused by the tools first, naming why, and the tree stays
// as it was.
TEST_F(Restate, RevocationThatWouldBreakTheCurrentReleaseNeedsForce) {
  ASSERT_EQ(package().status, 0);
  const std::string before = testing::readFile(statementOf(architecture));
  // This is the leaf that signed the fixture's app, so revoking it would make installers reject
  // the release the tree currently offers.
  testing::writeFile(folder / "current.pem", pki.leafPem);
  const auto refused = restate({"--revoke", (folder / "current.pem").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.error.find("would revoke the leaf that signs the current release 2.0.0 for " +
                               std::string(architecture.rawValue())),
            std::string::npos)
      << refused.error;
  // The message must contain the same digest that would go into the list, so the publisher can
  // tell which leaf is meant.
  EXPECT_NE(refused.error.find(revokedSignerOf(pki.leafPem)), std::string::npos);
  EXPECT_EQ(testing::readFile(statementOf(architecture)), before);

  // With --force the same request goes through and the refusal turns into a warning on the error
  // stream. The list then holds that one signer.
  const auto forced = restate({"--revoke", (folder / "current.pem").string(), "--force"});
  ASSERT_EQ(forced.status, 0) << forced.error;
  EXPECT_NE(forced.error.find("warning: --force: the current release 2.0.0"), std::string::npos)
      << forced.error;
  EXPECT_EQ(statement(architecture).revokedSigners,
            std::vector<std::string>{revokedSignerOf(pki.leafPem)});

  // Now the tree revokes that leaf: a new release signed by it is refused, naming the leaf.
  const std::string manifest = testing::readFile(manifestOf(architecture));
  // The 2.1.0 bundle is signed by the fixture's usual leaf, the one just revoked. The check reads
  // the revocation from the tree's statement, as no flag mentions it here.
  const auto next = packageVersion("2.1.0", {});
  EXPECT_EQ(next.status, 1);
  EXPECT_NE(next.error.find("is signed by a leaf the tree's statements revoke: SHA-256 " +
                            revokedSignerOf(pki.leafPem)),
            std::string::npos)
      << next.error;
  // The current manifest must not move to a release that its own statement would declare revoked.
  EXPECT_EQ(testing::readFile(manifestOf(architecture)), manifest);
  // And so is restating without --force, which would keep the current release broken.
  EXPECT_EQ(restate({}).status, 1);
}

TEST_F(Restate, RevokingAStatementLeafIsRefusedWithWhatProtectsInstead) {
  ASSERT_EQ(package().status, 0);
  const std::string before = testing::readFile(statementOf(architecture));
  // The list names leaves that sign apps. A statement leaf put on it is turned down with advice,
  // because the publisher would otherwise believe that the key had been dealt with.
  const auto refused = restate({"--revoke", (folder / "statement/leaf.pem").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.error.find("is a release-statement leaf"), std::string::npos) << refused.error;
  EXPECT_NE(refused.error.find("issue a new statement leaf"), std::string::npos) << refused.error;
  EXPECT_EQ(testing::readFile(statementOf(architecture)), before);
}

TEST_F(Restate, TheStatementLeafMustChainToTheAnchorForTheWholeValidity) {
  // A statement leaf of another publisher's root: refused by package and restate alike, before
  // anything is written.
  const auto stranger = testing::makeTestPki();
  // The leaf is valid for a year and has the right role, so the only thing wrong with it is the
  // root it was issued under.
  const fs::path foreign = statementLeaf("foreign", std::chrono::hours(24 * 365), stranger);
  // The last argument is false because the flags for the foreign leaf stand in for the standard
  // ones.
  const auto refused = packageVersion("2.0.0", signedWith(foreign), false);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.error.find("does not chain to the anchor"), std::string::npos) << refused.error;
  EXPECT_FALSE(fs::exists(tree() / manifestEndpoint(architecture)));

  // An expired one likewise.
  const fs::path expired = statementLeaf("expired", -std::chrono::minutes(30), pki);
  // The window ran from one hour ago to 30 minutes ago. The missing manifest checked next shows
  // that the leaf is examined before the release is published.
  EXPECT_EQ(packageVersion("2.0.0", signedWith(expired), false).status, 1);
  EXPECT_FALSE(fs::exists(tree() / manifestEndpoint(architecture)));

  // One that expires in two days: the statement ends with it, and the publisher is told.
  const fs::path shortLived = statementLeaf("short", std::chrono::hours(48), pki);
  const auto packaged = packageVersion("2.0.0", signedWith(shortLived), false);
  ASSERT_EQ(packaged.status, 0) << packaged.error;
  EXPECT_NE(packaged.error.find("warning: the statement leaf"), std::string::npos)
      << packaged.error;
  const ReleaseStatement content = statement(architecture);
  // The usual 30 days are cut to the leaf's end. The statement is issued shortly after the leaf,
  // so its validity is a little under 48 hours; the lower bound of 47 leaves an hour for the time
  // the test itself takes.
  EXPECT_LE(content.expires - content.issued, std::chrono::hours(48));
  EXPECT_GT(content.expires - content.issued, std::chrono::hours(47));

  // Built by hand because the restate helper would add the default signing flags as well, and each
  // flag may be given only once.
  std::vector<std::string> restating = {"restate", "--tree", tree().string()};
  const auto foreignFlags = signedWith(foreign);
  restating.insert(restating.end(), foreignFlags.begin(), foreignFlags.end());
  const std::string before = testing::readFile(statementOf(architecture));
  EXPECT_EQ(release(restating).status, 1);
  EXPECT_EQ(testing::readFile(statementOf(architecture)), before);
}

TEST_F(Restate, AnOlderVersionNeedsAllowDowngrade) {
  ASSERT_EQ(package().status, 0);
  const std::string manifest = testing::readFile(manifestOf(architecture));
  // The comparison is with the version in the tree's current manifest: 1.9.0 comes before 2.0.0,
  // so it needs the flag even though no archive of 1.9.0 exists yet.
  const auto refused = packageVersion("1.9.0", {});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.error.find("--version 1.9.0 is older than the tree's current 2.0.0"),
            std::string::npos)
      << refused.error;
  // Unchanged bytes show that the refusal came before the manifest was replaced.
  EXPECT_EQ(testing::readFile(manifestOf(architecture)), manifest);

  const auto allowed = packageVersion("1.9.0", {"--allow-downgrade"});
  ASSERT_EQ(allowed.status, 0) << allowed.error;
  EXPECT_EQ(statement(architecture).version, "1.9.0");
  // The permission is not just for this run: it is recorded in the signed statement.
  EXPECT_TRUE(statement(architecture).allowDowngrade);
  // The same version again, or a newer one, needs no permission.
  EXPECT_EQ(packageVersion("2.1.0", {}).status, 0);
  // Unlike the revocation list, the permission is not carried on. It has to be given again for
  // each statement, or the next release ends it.
  EXPECT_FALSE(statement(architecture).allowDowngrade);
}

// Adds the status subcommand to the fixture. It is given the tree and the root but no signing key,
// since it only reads and reports.
class ReleaseStatusOfATree : public Restate {
 protected:
  testing::ProgramRun status(std::vector<std::string> extra = {}) const {
    std::vector<std::string> arguments = {"status", "--tree", tree().string(), "--anchor",
                                          (folder / "root.pem").string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return release(arguments);
  }
};

TEST_F(ReleaseStatusOfATree, ListsEachFamilyAndExitsByWhatIsDue) {
  ASSERT_EQ(package().status, 0);  // valid for 10 days
  // Ten days of validity lie outside the default warning time, so this run must exit with 0 and
  // print nothing on the error stream.
  const auto fine = status();
  ASSERT_EQ(fine.status, 0) << fine.error;
  const std::string arch(architecture.rawValue());
  const ReleaseStatement content = statement(architecture);
  // The parts are looked for one by one, so their order and any further lines are left open. A
  // failure prints the part that was not found together with the whole output.
  for (const std::string& part : std::vector<std::string>{
           arch + ": version 2.0.0", "  archive: https://s.example.test/desktop/releases/2.0.0/",
           "  statement: issued " + formatUtcTime(content.issued) + ", expires " +
               formatUtcTime(content.expires),
           "  statement signer: SHA-256 ", "  app signer: SHA-256 " + revokedSignerOf(pki.leafPem),
           "TESTTEAM01", "  revoked signers: none", "  allowDowngrade: false"}) {
    EXPECT_NE(fine.output.find(part), std::string::npos) << part << "\n" << fine.output;
  }
  EXPECT_EQ(fine.error, "");

  // Within the warning time: 3, with the deadline named.
  const auto soon = status({"--warn-days", "11"});
  EXPECT_EQ(soon.status, 3) << soon.error;
  EXPECT_NE(soon.error.find("warning: " + arch + ": the statement expires at " +
                            formatUtcTime(content.expires)),
            std::string::npos)
      << soon.error;

  // Already invalid wins: a statement that has expired (signed, three days ago, by a leaf that
  // was valid then).
  const fs::path old =
      statementLeaf("old", std::chrono::hours(24 * 365), pki, -std::chrono::hours(24 * 5));
  // Issued three days ago for one day, the statement expired two days ago. The leaf has to have
  // been valid at the issue time, so its validity starts five days back; the default start of one
  // hour ago would be too late.
  std::vector<std::string> restating = {
      "restate",
      "--tree",
      tree().string(),
      "--valid-for",
      "1",
      "--issued",
      formatUtcTime(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                    std::chrono::days(3))};
  const auto oldFlags = signedWith(old);
  restating.insert(restating.end(), oldFlags.begin(), oldFlags.end());
  const auto restated = release(restating);
  ASSERT_EQ(restated.status, 0) << restated.error;
  // A warning time of 400 days would bring a merely ageing statement to 3. Getting 1 shows that an
  // invalid statement outranks a deadline.
  const auto expired = status({"--warn-days", "400"});
  EXPECT_EQ(expired.status, 1) << expired.error;
  EXPECT_NE(expired.error.find("invalid: " + arch + ": the statement expired at"),
            std::string::npos)
      << expired.error;

  // A command line it cannot use.
  EXPECT_EQ(release({"status"}).status, 2);
  // Status 2 covers a missing tree, a number that is not one, and a tree given together with an
  // origin. None of these is a finding about a release, so a script can tell them from 1 and 3.
  EXPECT_EQ(status({"--warn-days", "soon"}).status, 2);
  EXPECT_EQ(release({"status", "--tree", tree().string(), "--origin", "https://a.example"}).status,
            2);
}

TEST_F(ReleaseStatusOfATree, ARevokedAppSignerIsInvalid) {
  ASSERT_EQ(package().status, 0);
  testing::writeFile(folder / "current.pem", pki.leafPem);
  // The revoked leaf signs the current release, so this state can be reached only with --force.
  ASSERT_EQ(restate({"--revoke", (folder / "current.pem").string(), "--force"}).status, 0);
  const auto run = status();
  // The statement is still in date and correctly signed; the app's signer being on its list is
  // enough for exit status 1. The list goes to standard output and the verdict to the error
  // stream.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("  revoked signer: SHA-256 " + revokedSignerOf(pki.leafPem)),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.error.find("is revoked by the statement"), std::string::npos) << run.error;
}

TEST(ReleaseToolHelp, EverySubcommandTakesHelp) {
  // A subcommand added to the tool has to be added here too, as the list is not read from the
  // program.
  for (const char* command : {"package", "restate", "publish", "status", "nginx-site",
                              "apache-site", "lighttpd-site", "serve"}) {
    const auto run = testing::runProgram(CORVANE_RELEASE_PROGRAM, {command, "--help"});
    EXPECT_EQ(run.status, 0) << command << run.error;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix. The help begins with the usage of package whichever subcommand was asked for.
    EXPECT_EQ(run.output.rfind("usage: corvane-release package", 0), 0u) << command;
    EXPECT_NE(run.output.find(command), std::string::npos) << command;
  }
}

}  // namespace
}  // namespace corvane::release_tool
