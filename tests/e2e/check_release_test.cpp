// corvane-check-release as the publisher runs it against a release served by nginx over TLS: it
// proves the published manifest, archive and app against the anchor and team it is given, names
// the check that refused, and installs only when asked.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/system/current_architecture.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/release_server/release_server.h"
#include "tests/support/release_server/served_paths.h"
#include "tests/support/signing/signed_bundle.h"
#include "tests/support/tools/run_program.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds this fixture anew for each test, so 2.0.0 is already published and served when
// a test body starts, and what a body does to the world is done to its own objects.
class CheckRelease : public ::testing::Test {
 protected:
  // The release is published after the server is up because its origin, which goes into the
  // release, is known only then.
  CheckRelease() : server(world.tree(), world.credentials()) {
    release = world.publish("2.0.0", server.origin());
    // A second root made for the same team identifier: a refusal under it comes from the root, not
    // from a differing team.
    writeFile(world.folder() / "other-root.pem", makeTestPki(testTeamIdentifier).rootPem);
  }

  // Runs the program with a complete, valid set of options and appends `extra`. It asserts nothing
  // itself, so callers can expect success, a warning or a refusal from the same call.
  ProgramRun check(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> arguments = {"--origin", server.origin(),
                                          "--anchor", (world.folder() / "tls/anchor.pem").string(),
                                          "--team",   std::string(testTeamIdentifier),
                                          "--ca",     world.authority().certificateFile().string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return runProgram(CORVANE_CHECK_RELEASE_PROGRAM, arguments);
  }

  // Any entry counts, so a leftover partial install fails this too, not just a finished app.
  bool nothingInstalled() const { return fs::is_empty(world.applications()); }

  // Members are initialised in this order and destroyed in reverse: the server is built from the
  // world's tree and credentials, so the world must come first.
  ReleaseWorld world;
  ReleaseServer server;
  // Kept for its manifest JSON, from which the expected statement path is computed.
  release_tool::PublishedRelease release;
};

TEST_F(CheckRelease, ProvesTheReleaseAndInstallsNothing) {
  const auto run = check();
  ASSERT_EQ(run.status, 0) << run.output << run.error;
  // No --arch is passed, so the run is expected to report on the architecture of the machine it
  // runs on.
  const std::string arch(platform::currentArchitecture().rawValue());
  EXPECT_NE(run.output.find("manifest: version 2.0.0 for " + arch), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("archive: "), std::string::npos);
  EXPECT_NE(run.output.find("app: Corvane.app 2.0.0 for " + arch + ", signed for team " +
                            std::string(testTeamIdentifier)),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("statement: over the manifest's bytes"), std::string::npos)
      << run.output;
  EXPECT_TRUE(run.output.ends_with("result ok\n")) << run.output;
  // The statement has just been issued, so the expiry warning must not appear here; the next test
  // covers the other side.
  EXPECT_EQ(run.error.find("warning"), std::string::npos) << run.error;
  EXPECT_TRUE(nothingInstalled());
  // The three files were fetched from the server, as the installer fetches them.
  const auto requests = server.requests();
  // ASSERT rather than EXPECT, because the indexing below would read past the end of a shorter
  // list.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].uri, manifestPath());
  // The statement's path is derived from the manifest's text, so it can be requested only after
  // the manifest has been read.
  EXPECT_EQ(requests[1].uri, statementPath(release.manifestJson));
  EXPECT_EQ(requests[2].uri, archivePath("2.0.0"));
}

TEST_F(CheckRelease, WarnsAWeekBeforeTheStatementExpires) {
  // Published into the same tree, 2.1.0 takes the place of 2.0.0 as the version the origin serves.
  SampleRelease late;
  late.version = "2.1.0";
  late.storage = server.origin();
  // Issued 24 and a half days ago. The half day keeps the remaining time away from a day boundary,
  // so the seconds the test takes cannot change the 5 days expected below.
  late.statementTerms.issued =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
      std::chrono::days(24) - std::chrono::hours(12);
  publishSampleRelease(world.tree(), world.folder() / "late", world.pki(), late);
  const auto run = check();
  // Every check held, but a deadline is near: the exit status says so, for a cron job.
  ASSERT_EQ(run.status, 3) << run.output << run.error;
  // The warning goes to standard error and changes the exit status, while the result line stays
  // the same as for a plain success.
  EXPECT_TRUE(run.output.ends_with("result ok\n")) << run.output;
  EXPECT_NE(run.error.find("warning: the release statement of 2.1.0"), std::string::npos)
      << run.error;
  EXPECT_NE(run.error.find("in 5 days: restate the tree"), std::string::npos) << run.error;
}

// corvane-release status --origin: what the origin serves, fetched and judged as the installer
// does, per family it publishes.
TEST_F(CheckRelease, StatusOfTheOriginListsWhatItServes) {
  const std::string arch(platform::currentArchitecture().rawValue());
  // This is the other program, corvane-release, and it is given no team, so check() cannot be
  // used.
  const auto run =
      runProgram(CORVANE_RELEASE_PROGRAM, {"status", "--origin", server.origin(), "--anchor",
                                           (world.folder() / "tls/anchor.pem").string(), "--ca",
                                           world.authority().certificateFile().string()});
  ASSERT_EQ(run.status, 0) << run.output << run.error;
  EXPECT_NE(run.output.find(arch + ": version 2.0.0"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("  statement signer: SHA-256 "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("  allowDowngrade: false"), std::string::npos) << run.output;
  // The other family is not published: not listed, and no problem.
  EXPECT_EQ(run.error, "");

  // Under another publisher's anchor the statement is invalid.
  const auto foreign =
      runProgram(CORVANE_RELEASE_PROGRAM, {"status", "--origin", server.origin(), "--anchor",
                                           (world.folder() / "other-root.pem").string(), "--ca",
                                           world.authority().certificateFile().string()});
  EXPECT_EQ(foreign.status, 1) << foreign.output;
  EXPECT_NE(foreign.error.find("invalid: " + arch + ": the statement does not verify"),
            std::string::npos)
      << foreign.error;
}

TEST_F(CheckRelease, ExpectVersionFailsWhileTheOriginServesAnother) {
  const auto current = check({"--expect-version", "2.0.0"});
  EXPECT_EQ(current.status, 0) << current.error;
  // The server's list keeps growing across runs, so the count after the first check is the base
  // for judging the second.
  const std::size_t before = server.requests().size();

  // The next release is packed but not uploaded: the origin still serves 2.0.0.
  const auto stale = check({"--expect-version", "2.1.0"});
  EXPECT_EQ(stale.status, 1);
  EXPECT_TRUE(stale.output.ends_with("result failed\n")) << stale.output;
  EXPECT_NE(stale.error.find("the origin serves version 2.0.0, not 2.1.0 (--expect-version)"),
            std::string::npos)
      << stale.error;
  // Refused on the manifest alone: neither its statement nor the archive was fetched.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back().uri, manifestPath());

  // The version matches, so the refusal is about the two options being given together: status 2 is
  // a usage error, where a failed check gives 1.
  const auto both =
      check({"--expect-version", "2.0.0", "--install-into", world.applications().string()});
  EXPECT_EQ(both.status, 2) << both.error;
}

TEST_F(CheckRelease, NamesTheCheckThatRefused) {
  // One refusal: the options that differ from a good run, and in `said` a part of the message
  // expected on standard error.
  struct Case {
    const char* name;
    std::string anchor;  // the anchor file given
    std::string team;
    std::vector<std::string> extra;
    bool changeArchive = false;
    std::string said;
  };
  const std::string ours = (world.folder() / "tls/anchor.pem").string();
  const std::string other = (world.folder() / "other-root.pem").string();
  const std::string team(testTeamIdentifier);
  // The row that changes the archive must stay last: the change is not undone, so rows after it
  // would run against a damaged archive.
  const Case cases[] = {
      {"another publisher's root, refused first by the release statement",
       other,
       team,
       {},
       false,
       "the statement's signing certificate is not trusted"},
      {"another team", ours, "OTHERTEAM1", {}, false, "does not satisfy the code requirement"},
      {"another storage base URL",
       ours,
       team,
       {"--storage", "https://storage.example.test"},
       false,
       "manifest field \"url\" is not https://storage.example.test/"},
      {"an archive changed after publishing", ours, team, {}, true, "the archive's SHA-256 is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.changeArchive) {
      // The served path starts with a slash. Without dropping it, joining would discard the tree
      // and yield an absolute path.
      const fs::path archive = world.tree() / archivePath("2.0.0").substr(1);
      // Opening for both reading and writing keeps the content, where writing alone would truncate
      // it. One byte at offset 10 is overwritten, so the length stays the same and the hash is
      // what differs. The stream closes at the end of this block, which flushes the byte before
      // the program runs.
      std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(10);
      file.put('\x7f');
    }
    // Built here rather than by check(), whose anchor and team are fixed.
    std::vector<std::string> arguments = {
        "--origin", server.origin(), "--anchor", c.anchor,
        "--team",   c.team,          "--ca",     world.authority().certificateFile().string()};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const auto run = runProgram(CORVANE_CHECK_RELEASE_PROGRAM, arguments);
    EXPECT_EQ(run.status, 1) << run.output << run.error;
    EXPECT_TRUE(run.output.ends_with("result failed\n")) << run.output;
    EXPECT_NE(run.error.find(c.said), std::string::npos) << run.error;
    EXPECT_TRUE(nothingInstalled());
  }
}

TEST_F(CheckRelease, InstallsOnlyIntoTheFolderItIsGiven) {
  const auto run = check({"--install-into", world.applications().string()});
  ASSERT_EQ(run.status, 0) << run.output << run.error;
  EXPECT_TRUE(run.output.ends_with("result ok\n")) << run.output;
  // The version is read from the installed bundle itself, so the result line alone is not enough
  // to pass.
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
}

TEST_F(CheckRelease, RefusesAnUnusableCommandLine) {
  // Each row must be refused as a usage error: for example no options at all, a missing anchor and
  // team, a plain http origin, an anchor file that does not exist, an unknown architecture, a
  // missing install folder or an unknown option.
  const std::vector<std::string> wrong[] = {
      {},
      {"--origin", server.origin()},
      {"--origin", "http://127.0.0.1", "--anchor", "/dev/null", "--team", "T"},
      {"--origin", server.origin(), "--anchor", (world.folder() / "none.pem").string(), "--team",
       "T"},
      {"--origin", server.origin(), "--anchor", (world.folder() / "tls/anchor.pem").string(),
       "--team", "T", "--arch", "ppc"},
      {"--origin", server.origin(), "--anchor", (world.folder() / "tls/anchor.pem").string(),
       "--team", "T", "--install-into", (world.folder() / "missing").string()},
      {"--frobnicate"},
  };
  // Status 2 separates these from a release that was checked and refused, which gives 1. The
  // arguments are printed to tell which row failed.
  for (const auto& arguments : wrong) {
    EXPECT_EQ(runProgram(CORVANE_CHECK_RELEASE_PROGRAM, arguments).status, 2)
        << ::testing::PrintToString(arguments);
  }
  EXPECT_TRUE(nothingInstalled());
  EXPECT_EQ(runProgram(CORVANE_CHECK_RELEASE_PROGRAM, {"--help"}).status, 0);
}

}  // namespace
}  // namespace corvane::testing
