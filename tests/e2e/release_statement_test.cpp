// The release statement through the real pipeline, one row per way it can fail to vouch for the
// manifest, with the release tool's own statements: what the origin serves, the key the window
// would show, the check the reason names, and whether the working area survives the attempt.
// Each row runs through corvane-headless and then in-process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "foundation/errors.h"
#include "foundation/plain_main_loop.h"
#include "platform/bundle/bundle.h"
#include "platform/codesign/signer_role.h"
#include "platform/process/process_runner.h"
#include "platform/system/current_architecture.h"
#include "tests/e2e/attempt_recorder.h"
#include "tests/e2e/headless_process.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/engine/installer_test_access.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/https/https_test_server.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/release_server/served_paths.h"
#include "tests/support/signing/signed_bundle.h"
#include "tools/codesign/development_pki.h"
#include "tools/release/release_package.h"
#include "tools/release/statement_signing.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Rounded down to whole seconds, so that adding or taking away days and hours still gives whole
// seconds for a statement's issue time.
std::chrono::sys_seconds now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// The statement of `release` signed by the leaf of `pki` that signs apps, with the standard CMS
// tool rather than ours (which refuses such a leaf).
std::string signedByCodeSigningLeaf(const ReleaseWorld& world,
                                    const release_tool::PublishedRelease& release) {
  // The signed content is the release's own, byte for byte, so the row that uses this differs from
  // a good release only in who signed it.
  const fs::path folder = world.folder() / "code-leaf";
  fs::create_directories(folder);
  writeFile(folder / "content.json", release.statementContent->encode());
  writeFile(folder / "leaf.pem", world.pki().leafPem);
  writeFile(folder / "leaf.key", world.pki().leafKeyPem);
  // Goes into the signature through -certfile, so the chain from the leaf towards the root can be
  // built from the statement itself.
  writeFile(folder / "intermediate.pem", world.pki().intermediatePem);
  // -binary keeps openssl from rewriting line ends, and -nodetach puts the content inside the DER
  // output, so one file carries both the statement and its signature.
  platform::runTool(
      "/usr/bin/openssl",
      {"cms", "-sign", "-binary", "-nodetach", "-nosmimecap", "-md", "sha256", "-outform", "DER",
       "-signer", (folder / "leaf.pem").string(), "-inkey", (folder / "leaf.key").string(),
       "-certfile", (folder / "intermediate.pem").string(), "-in",
       (folder / "content.json").string(), "-out", (folder / "signed.der").string()},
      false);
  return readFile(folder / "signed.der");
}

// What a row publishes and serves.
struct Origin {
  // All three are borrowed from the test body. `settings` refers into the environment that is
  // later moved into the installer, so it may be read or changed only before that move.
  ReleaseWorld& world;
  HttpsTestServer& server;
  Settings& settings;

  // Publishes `version` with a statement under these terms (none when `statement` is false).
  release_tool::PublishedRelease publish(const std::string& version,
                                         const release_tool::StatementTerms& terms = {},
                                         bool statement = true) {
    // Builds and signs the release on disk but routes nothing. A row may therefore publish several
    // releases and then choose what the origin answers with. The build folder is named after the
    // version, which keeps the releases of one row apart.
    SampleRelease release;
    release.version = version;
    release.storage = server.origin();
    release.statement = statement;
    release.statementTerms = terms;
    return publishSampleRelease(world.tree(), world.folder() / ("build-" + version), world.pki(),
                                release);
  }
  void serve(const release_tool::PublishedRelease& release,
             std::optional<ServedResponse> statement) {
    // The statement's address is derived from the manifest served here, whichever release the
    // statement came from. That is how a row puts a foreign statement exactly where the installer
    // will look. With no statement the address gets no route, and the server answers 404.
    server.route(manifestPath(), ServedResponse{200, release.manifestJson});
    if (statement) {
      server.route(statementPath(release.manifestJson), *statement);
    }
    ServedResponse archive{200, readFile(release.archiveFile)};
    // Lets the server answer a request for part of the archive with that part.
    archive.honourRange = true;
    server.route(archivePath(release.manifest.version), archive);
  }
};

// One way the origin can be set up, with the outcome expected from both the headless and the
// in-process attempt.
struct StatementCase {
  const char* name;
  // Runs once, before the first attempt, so both attempts meet the same routes. It may also
  // install an earlier copy or change the settings.
  std::function<void(Origin&)> arrange;
  // "ok" or "failed": compared with the driver's last line after "result " and with the window key
  // of the in-process error.
  const char* key;
  const char* reason;  // a part of the failure's reason
  // False in the rows refused over the statement or the version, true where the attempt got as far
  // as a staged app or the exchange, and in the rows that succeed. Checked only in-process.
  bool workingAreaKept;
  const char* installedAfter;  // the installed copy's version after the attempt, or "none"
  // GoogleTest finds this by argument-dependent lookup and prints the row's name for a parameter
  // instead of its raw bytes.
  friend void PrintTo(const StatementCase& row, std::ostream* out) { *out << row.name; }
};

class ReleaseStatementTable : public ::testing::TestWithParam<StatementCase> {};

// Arranges the origin once and then makes two attempts against it. The second starts from what the
// first left: in a refused row that is the arranged state, but in a row that succeeds the 2.0.0 is
// already installed, even where 3.0.0 was there at first.
TEST_P(ReleaseStatementTable, RefusesAsTheTableSays) {
  const StatementCase& row = GetParam();
  ReleaseWorld world;
  HttpsTestServer server(world.credentials());
  // A real answer at the redirect's target, so that following the redirect would show up in the
  // request count checked at the end.
  server.route("/elsewhere", ServedResponse{200, "somewhere else"});
  PlainMainLoop loop;
  InstallerEnvironment environment = world.environment(loop, server.origin());
  Origin origin{world, server, environment.settings};
  // Has to come before the headless arguments are completed and before the environment is moved,
  // since a row may change the settings through `origin`.
  row.arrange(origin);

  // Through the headless driver first, as a script or the demo runs the installer.
  std::vector<std::string> arguments = world.headlessArguments(server.origin());
  // The driver is another process and sees none of the in-process settings, so a row's change has
  // to be repeated as an argument. The statement mode is the one setting carried over here; a row
  // that changes another needs its own argument.
  if (origin.settings.releaseStatement == ReleaseStatementMode::off) {
    arguments.insert(arguments.end(), {"--release-statement", "off"});
  }
  HeadlessProcess headless({arguments, world.temporary(), {}});
  // The driver exits with 0 for "ok" and 1 for a refusal, and names the key on its last output
  // line.
  EXPECT_EQ(headless.wait(), std::string(row.key) == "ok" ? 0 : 1) << headless.errorOutput();
  EXPECT_EQ(headless.lines().back(), "result " + std::string(row.key)) << headless.errorOutput();
  if (std::string(row.key) != "ok") {
    EXPECT_NE(headless.errorOutput().find(row.reason), std::string::npos) << headless.errorOutput();
  }
  // A destination without a readable version counts as "none", which lets one string column cover
  // both cases.
  EXPECT_EQ(bundleVersion(world.destination()).value_or("none"), row.installedAfter);
  // Ends the app the driver may have launched, so that it is not still running from this world
  // when the second attempt begins.
  stopProcessesBelow(world.folder().path());

  // Then in-process, where the working area can be looked at.
  MacInstaller installer(*Url::parse(server.origin()), std::move(environment));
  AttemptRecorder recorder;
  // A null pointer means the attempt succeeded, which is why the cause is described only when
  // there is an error.
  const std::exception_ptr error = recorder.run(installer, loop);
  EXPECT_EQ(windowKeyOf(error), row.key) << (error ? describeCause(error) : "");
  if (error) {
    EXPECT_NE(describeCause(error).find(row.reason), std::string::npos) << describeCause(error);
  }
  // A refused release leaves the applications folder as it was.
  EXPECT_EQ(bundleVersion(world.destination()).value_or("none"), row.installedAfter);
  // The directory may never have been made, or may have been made and removed; both count as not
  // kept.
  const auto workingDirectory = MacInstallerTestAccess::workingDirectory(installer);
  EXPECT_EQ(workingDirectory && fs::exists(*workingDirectory), row.workingAreaKept);
  // Unlike the working area, these hold for each row, kept or not: no staging directory stays
  // beside the apps, and the lock can be taken again.
  EXPECT_EQ(stagingDirectories(world.applications()), std::vector<fs::path>{});
  EXPECT_TRUE(installationLockIsFree(world.applications()));
  EXPECT_EQ(server.requestCount("/elsewhere"), 0u);
  stopProcessesBelow(world.folder().path());
}

// The release's own statement, answered as it was signed; rows that expect a fault in the bytes or
// the signer build their response themselves.
ServedResponse statementOf(const release_tool::PublishedRelease& release) {
  return ServedResponse{200, release.statement};
}

// Each row changes as little as it can from a good release, so that the reason in the table can
// come from one check alone. The row's name becomes part of the test's name, so it must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReleaseStatementTable,
    ::testing::Values(
        StatementCase{"missing",
                      [](Origin& s) { s.serve(s.publish("2.0.0", {}, false), std::nullopt); },
                      "failed", "the release statement is missing", false, "none"},
        StatementCase{
            "signedByACodeSigningLeaf",
            [](Origin& s) {
              // The content and its digest are right and the leaf belongs to the world's own PKI;
              // the leaf's role is what gets it refused.
              const auto release = s.publish("2.0.0");
              s.serve(release, ServedResponse{200, signedByCodeSigningLeaf(s.world, release)});
            },
            "failed", "signs code, not release statements", false, "none"},
        StatementCase{"signedUnderAnotherRoot",
                      [](Origin& s) {
                        const auto release = s.publish("2.0.0");
                        // Made for the same team identifier and used on the unchanged content, so
                        // the root is what sets this signature apart.
                        const auto stranger = makeTestPki(testTeamIdentifier);
                        const std::string foreign = release_tool::signReleaseStatement(
                            *release.statementContent, statementSigner(stranger));
                        s.serve(release, ServedResponse{200, foreign});
                      },
                      "failed", "the statement's signing certificate is not trusted", false,
                      "none"},
        StatementCase{"theOldReleasesStatementBesideTheNewManifest",
                      [](Origin& s) {
                        const auto old = s.publish("1.0.0");
                        const auto release = s.publish("2.0.0");
                        // The 1.0.0 statement is well signed and in date, but it sits at the
                        // address of the 2.0.0 manifest and vouches for another digest.
                        s.serve(release, statementOf(old));
                      },
                      "failed", "is over another manifest", false, "none"},
        // A statement's address names its manifest's digest: whatever a cache still holds at the
        // previous manifest's address, the new manifest's own statement is asked for.
        StatementCase{"aNewManifestWhileThePreviousStatementIsStillCached",
                      [](Origin& s) {
                        const auto previous = s.publish("1.0.0");
                        const auto release = s.publish("2.0.0");
                        s.serve(release, statementOf(release));
                        // Adds a second statement address beside the current one. Success shows
                        // that the installer took the address from the manifest it had received.
                        s.server.route(statementPath(previous.manifestJson), statementOf(previous));
                      },
                      "ok", "", true, "2.0.0"},
        // An old manifest replayed by the server or a cache comes with its own old statement,
        // which still judges it: its expiry and its word on a downgrade.
        StatementCase{"aReplayedOldManifestWhoseStatementExpired",
                      [](Origin& s) {
                        release_tool::StatementTerms terms;
                        // Issued 31 days ago and valid for 30, so it ran out a day ago.
                        terms.issued = now() - std::chrono::days(31);
                        terms.validFor = std::chrono::days(30);
                        const auto old = s.publish("1.0.0", terms);
                        const auto release = s.publish("2.0.0");
                        s.serve(old, statementOf(old));
                        // A valid statement is within reach, but at the address of the 2.0.0
                        // manifest. The installer was handed the 1.0.0 manifest, so it asks for
                        // that one's statement and meets the expiry.
                        s.server.route(statementPath(release.manifestJson), statementOf(release));
                      },
                      "failed", "the release statement expired at", false, "none"},
        StatementCase{"aReplayedOldManifestIsADowngrade",
                      [](Origin& s) {
                        const auto old = s.publish("1.0.0");
                        s.world.installPrevious("2.0.0");
                        release_tool::StatementTerms terms;
                        // The permission is in the statement of 2.0.0 alone. The manifest served
                        // is that of 1.0.0, whose statement has default terms, so the permission
                        // does not help the replay.
                        terms.allowDowngrade = true;
                        const auto release = s.publish("2.0.0", terms);
                        s.serve(old, statementOf(old));
                        s.server.route(statementPath(release.manifestJson), statementOf(release));
                      },
                      "failed", "the installed 2.0.0 is newer than the release's 1.0.0", false,
                      "2.0.0"},
        StatementCase{"theOtherFamilysStatementBesideThisManifest",
                      [](Origin& s) {
                        const auto release = s.publish("2.0.0");
                        // Whichever architecture this machine is not, so the row works on both.
                        const MacArchitecture other =
                            platform::currentArchitecture() == MacArchitecture::arm64
                                ? MacArchitecture::x64
                                : MacArchitecture::arm64;
                        // Describes the same archive under the same version and origin, with the
                        // architecture changed. The JSON text therefore differs, and with it the
                        // digest the statement is over.
                        const auto otherManifest = release_tool::manifestForArchive(
                            release.archiveFile, "2.0.0", other, s.server.origin());
                        const std::string otherStatement = release_tool::signReleaseStatement(
                            release_tool::statementFor(release_tool::manifestJson(otherManifest),
                                                       otherManifest, {}),
                            statementSigner(s.world.pki()));
                        s.serve(release, ServedResponse{200, otherStatement});
                      },
                      "failed", "is over another manifest", false, "none"},
        StatementCase{"expired",
                      [](Origin& s) {
                        release_tool::StatementTerms terms;
                        // As in the replayed case, a day past its 30 days, but here the manifest
                        // is the current one.
                        terms.issued = now() - std::chrono::days(31);
                        terms.validFor = std::chrono::days(30);
                        const auto release = s.publish("2.0.0", terms);
                        s.serve(release, statementOf(release));
                      },
                      "failed", "the release statement expired at", false, "none"},
        StatementCase{"issuedMoreThanADayAhead",
                      [](Origin& s) {
                        release_tool::StatementTerms terms;
                        // One hour beyond the 24 that are tolerated, which leaves room for the
                        // time the test itself takes.
                        terms.issued = now() + 25h;
                        const auto release = s.publish("2.0.0", terms);
                        s.serve(release, statementOf(release));
                      },
                      "failed", "more than 24 hours ahead of the clock", false, "none"},
        StatementCase{"tamperedWithInOneByte",
                      [](Origin& s) {
                        const auto release = s.publish("2.0.0");
                        std::string tampered = release.statement;
                        // The content lies unencoded inside the signed file, so its JSON can be
                        // found as plain text.
                        const auto at = tampered.find("\"version\": \"2.0.0\"");
                        ASSERT_NE(at, std::string::npos);
                        // The match begins at the quote before `version`. The key, colon and space
                        // take 11 characters and the opening quote of the value is at offset 11,
                        // so offset 12 is the first digit. One byte replaces another, so the
                        // lengths in the DER stay right and the digest is what fails.
                        tampered[at + 12] = '3';  // "2.0.0" becomes "3.0.0"
                        s.serve(release, ServedResponse{200, tampered});
                      },
                      "failed", "does not match its content", false, "none"},
        StatementCase{
            "longerThan16KiB",
            [](Origin& s) {
              const auto release = s.publish("2.0.0");
              // The padding alone is as long as the limit, so with the statement in front the body
              // is over it whatever the statement's own size.
              s.serve(release, ServedResponse{200, release.statement + std::string(16384, '\0')});
            },
            "failed", "is longer than 16384 bytes", false, "none"},
        StatementCase{"answeredWithARedirect",
                      [](Origin& s) {
                        // The target exists on this server, so the refusal is for the redirect
                        // itself and not for a failed second request.
                        s.serve(s.publish("2.0.0"),
                                ServedResponse{302, "moved", {{"Location", "/elsewhere"}}});
                      },
                      "failed", "was answered with 302", false, "none"},
        StatementCase{
            "theAppsSignerIsRevoked",
            [](Origin& s) {
              release_tool::StatementTerms terms;
              // The statement is valid and names the certificate that signed this very app. The
              // refusal thus comes only when the staged app is checked, after the download, and
              // the working area is kept.
              terms.revokedSigners = {release_tool::revokedSignerOf(s.world.pki().leafPem)};
              const auto release = s.publish("2.0.0", terms);
              s.serve(release, statementOf(release));
            },
            "failed", "the staged app's signing certificate is revoked: SHA-256", true, "none"},
        StatementCase{"aDowngradeWithoutPermission",
                      [](Origin& s) {
                        // Installed before the attempt and still expected afterwards: the refusal
                        // must leave the 3.0.0 copy in place.
                        s.world.installPrevious("3.0.0");
                        const auto release = s.publish("2.0.0");
                        s.serve(release, statementOf(release));
                      },
                      "failed", "the installed 3.0.0 is newer than the release's 2.0.0", false,
                      "3.0.0"},
        // A copy that claims a newer version but does not verify is refused for its signature
        // by the exchange, not for a version it cannot prove.
        StatementCase{"anUnprovenNewerCopy",
                      [](Origin& s) {
                        s.world.installPrevious("9.0.0");
                        // A file added after signing is not covered by the bundle's seal, so the
                        // copy still says 9.0.0 but its signature no longer holds. The reason
                        // expected names this file, not the version.
                        writeFile(s.world.destination() / "Contents/Resources/extra.txt", "x");
                        const auto release = s.publish("2.0.0");
                        s.serve(release, statementOf(release));
                      },
                      "failed", "Corvane.app does not hold: Contents/Resources/extra.txt", true,
                      "9.0.0"},
        StatementCase{"aDowngradeWithPermission",
                      [](Origin& s) {
                        s.world.installPrevious("3.0.0");
                        release_tool::StatementTerms terms;
                        // The one difference from the row without permission, which turns the same
                        // 3.0.0 to 2.0.0 step into a success.
                        terms.allowDowngrade = true;
                        const auto release = s.publish("2.0.0", terms);
                        s.serve(release, statementOf(release));
                      },
                      "ok", "", true, "2.0.0"},
        StatementCase{"offAsToday",
                      [](Origin& s) {
                        // Changes the in-process settings and, through the test body, adds the
                        // driver's matching argument. With statements off, neither the missing
                        // statement nor the older version stops the installation.
                        s.settings.releaseStatement = ReleaseStatementMode::off;
                        s.world.installPrevious("3.0.0");
                        s.serve(s.publish("2.0.0", {}, false), std::nullopt);
                      },
                      "ok", "", true, "2.0.0"}),
    [](const auto& row) { return std::string(row.param.name); });

// The driver built with the dev preset demands statements as the release preset does: a release
// without one is refused, and the log line names the check; with one it installs.
TEST(ReleaseStatementHeadless, TheBuildsInstallerDemandsTheStatement) {
  // Makes two attempts against one origin, between which only the statement's route is added, so
  // the different outcome can be put down to the statement.
  ReleaseWorld world;
  HttpsTestServer server(world.credentials());
  SampleRelease release;
  release.version = "2.0.0";
  release.storage = server.origin();
  // The statement is made here along with the release, but it is not routed until the first
  // attempt has been refused.
  const auto published =
      publishSampleRelease(world.tree(), world.folder() / "build", world.pki(), release);
  server.route(manifestPath(), ServedResponse{200, published.manifestJson});
  ServedResponse archive{200, readFile(published.archiveFile)};
  server.route(archivePath("2.0.0"), archive);

  HeadlessProcess refused({world.headlessArguments(server.origin()), world.temporary(), {}});
  EXPECT_EQ(refused.wait(), 1);
  EXPECT_EQ(refused.lines().back(), "result failed") << refused.errorOutput();
  // The line expected holds the full address, so this also checks that the driver derived the
  // statement's path from the manifest it was served.
  EXPECT_NE(
      refused.errorOutput().find("failed: the release statement is missing: " + server.origin() +
                                 statementPath(published.manifestJson) + " answered 404"),
      std::string::npos)
      << refused.errorOutput();
  // The refusal comes before the download: the archive was on offer and was not asked for.
  EXPECT_EQ(server.requestCount(archivePath("2.0.0")), 0u);

  // The manifest and archive routes stay as they were; this completes the release.
  server.route(statementPath(published.manifestJson), ServedResponse{200, published.statement});
  HeadlessProcess installed({world.headlessArguments(server.origin()), world.temporary(), {}});
  EXPECT_EQ(installed.wait(), 0) << installed.errorOutput();
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
  stopProcessesBelow(world.folder().path());
}

}  // namespace
}  // namespace corvane::testing
