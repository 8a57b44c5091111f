// The installer's main job end to end, through its acceptance interface: corvane-headless as a
// child process installing real signed releases from nginx over TLS into a private applications
// folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/current_architecture.h"
#include "tests/e2e/headless_process.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/apps/sample_apps.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/process/spawned_program.h"
#include "tests/support/release_server/release_server.h"
#include "tests/support/release_server/sample_release.h"
#include "tests/support/release_server/served_paths.h"
#include "tests/support/signing/signed_bundle.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// The same number serves as user and as group: chownTree passes it for both, and a run that
// carries it starts the installer as this unprivileged user.
constexpr uid_t nobody = 65534;

// Builds text for failure messages. The last line gets its newline too, so what is streamed after
// it, such as the error output, starts on a line of its own; no lines give an empty string.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line + "\n";
  }
  return text;
}

// The phase each line names, with consecutive repeats folded: "downloading 42" is "downloading".
std::vector<std::string> phases(const std::vector<std::string>& lines) {
  std::vector<std::string> result;
  for (const auto& line : lines) {
    // Without a space, find returns npos and substr takes the whole line, so "checking" stays as
    // it is and "result ok" becomes "result".
    const std::string phase = line.substr(0, line.find(' '));
    // Only neighbours are compared: "downloading 1", "downloading 2", "verifying" gives two
    // phases, but a phase that returns after another one is listed again. A second attempt
    // therefore stays visible.
    if (result.empty() || result.back() != phase) {
      result.push_back(phase);
    }
  }
  return result;
}

// The file lies beside the bundle, as in "Corvane.app.arguments", because the suffix is added to
// the string and not as a path component. An empty list is not equal to nullopt, so a comparison
// with an empty vector also demands that there was a record to read.
std::optional<std::vector<std::string>> recordedArguments(const fs::path& bundle) {
  return waitForLines(bundle.string() + ".arguments");
}

// Whether the unprivileged user can run this build's programs at all (the build tree may lie
// below a folder it cannot enter).
bool canRunAsNobody(const fs::path& temporary) {
  // Starting a child under another uid and giving files away both need root, so without it the
  // probe is not even started.
  if (::geteuid() != 0) {
    return false;
  }
  HeadlessProcess probe({{"--help"}, temporary, nobody});
  return probe.wait() == 0;
}

// Hands a whole tree to one user, as owner and group. The root is changed separately because the
// iterator yields only what lies below it. lchown changes a link itself, and the iterator does not
// descend through folder links, so nothing a link points to outside the tree is touched. A failed
// ASSERT leaves only this function; the calling test goes on, already marked as failed.
void chownTree(const fs::path& root, uid_t user) {
  ASSERT_EQ(::lchown(root.c_str(), user, user), 0) << root;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
  }
}

class HeadlessInstall : public ::testing::Test {
 protected:
  HeadlessInstall() : server(world.tree(), world.credentials()) {}

  // Only puts the arguments together; runHeadlessToEnd starts the program. The extra arguments go
  // behind the world's own, and no user is named, so the child runs as the test's user.
  HeadlessRun run(std::vector<std::string> extra = {}) const {
    HeadlessRun run{world.headlessArguments(server.origin()), world.temporary(), std::nullopt};
    run.arguments.insert(run.arguments.end(), extra.begin(), extra.end());
    return run;
  }

  // The world must stay declared before the server: members are built in this order and the
  // server's constructor takes the world's tree and credentials. Destruction runs backwards, so
  // the server goes first.
  ReleaseWorld world;
  ReleaseServer server;
};

TEST_F(HeadlessInstall, FirstInstallation) {
  const auto release = world.publish("2.0.0", server.origin());
  const HeadlessOutcome outcome = runHeadlessToEnd(run());
  ASSERT_EQ(outcome.status, 0) << joined(outcome.lines) << outcome.errors;

  // Progress lines depend on timing, so the folded phases are compared and not the raw lines.
  EXPECT_EQ(phases(outcome.lines), (std::vector<std::string>{"checking", "downloading", "verifying",
                                                             "installing", "result"}))
      << joined(outcome.lines);
  EXPECT_EQ(outcome.lines.back(), "result ok");
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
  EXPECT_FALSE(processesRunningFrom(world.destination()).empty()) << "the app was not launched";
  EXPECT_EQ(recordedArguments(world.destination()), std::vector<std::string>{});
  EXPECT_TRUE(stagingDirectories(world.applications()).empty());
  EXPECT_TRUE(installerItems(world.temporary()).empty()) << "the working directory was not removed";
  // The lock's file may stay in the folder; what counts is that nobody holds the lock on it any
  // more.
  EXPECT_TRUE(installationLockIsFree(world.applications()));

  const auto requests = server.requests();
  // The manifest, its statement (named by the manifest's digest), the archive.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].uri, "/api/desktop/install/v2/mac/" +
                                 std::string(platform::currentArchitecture().rawValue()));
  EXPECT_EQ(requests[0].status, 200);
  // The path is derived from the published manifest's own text, so a statement asked for under the
  // digest of any other text would not match.
  EXPECT_EQ(requests[1].uri, statementPath(release.manifestJson));
  EXPECT_EQ(requests[1].status, 200);
  EXPECT_EQ(requests[2].status, 200);
  // An empty range means the archive was asked for as a whole, not continued from a partial
  // download.
  EXPECT_EQ(requests[2].range, "");
}

TEST_F(HeadlessInstall, ExchangesAnInstalledCopy) {
  world.installPrevious("1.0.0");
  world.publish("2.0.0", server.origin());
  const HeadlessOutcome outcome = runHeadlessToEnd(run());
  ASSERT_EQ(outcome.status, 0) << joined(outcome.lines) << outcome.errors;
  EXPECT_EQ(outcome.lines.back(), "result ok");
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
  // The replaced copy went with the staging directory.
  EXPECT_TRUE(stagingDirectories(world.applications()).empty());
  // Looks for any app directly in the folder, whatever its name, so an old copy moved aside under
  // another name would show up as a second element.
  std::vector<fs::path> apps;
  for (const auto& entry : fs::directory_iterator(world.applications())) {
    if (entry.path().extension() == ".app") {
      apps.push_back(entry.path());
    }
  }
  EXPECT_EQ(apps, std::vector<fs::path>{world.destination()});
}

// The publisher's leaf expired after the installed copy was signed; the new release is signed
// by a leaf re-issued under the same root. The old copy is still recognised as the publisher's
// and replaced; a copy from another root is not, and stays where it is.
TEST(HeadlessReissuedLeaf, ReplacesACopyWhoseLeafExpiredButNotAForeignOne) {
  using std::chrono::minutes;
  struct Case {
    const char* name;
    bool sameRoot;
    bool expired;
    std::string result;
    std::string installedAfter;
  };
  // Expiry alone does not decide: the first and the third row both have an expired leaf, yet only
  // the one under the publisher's root is replaced. The second row shows that a valid leaf does
  // not help under a foreign root.
  const Case cases[] = {
      {"an expired leaf of the publisher's root", true, true, "result ok", "2.0.0"},
      {"a valid leaf of another root", false, false, "result failed", "1.0.0"},
      {"an expired leaf of another root", false, true, "result failed", "1.0.0"},
  };
  for (const auto& test : cases) {
    ReleaseWorld world;
    ReleaseServer server(world.tree(), world.credentials());
    // The foreign root is made for the same team identifier, so the two roots cannot be told apart
    // by team; a check that compared only the team would replace the foreign copy.
    const auto root = test.sameRoot ? world.pki() : makeTestPki(testTeamIdentifier);
    codesign::DevelopmentPkiOptions oldLeaf;
    oldLeaf.team = std::string(testTeamIdentifier);
    if (test.expired) {
      // Within the CAs' lifetime, which began an hour ago.
      oldLeaf.leafValidFrom = -minutes(50);
      // With the start 50 minutes back and the end 10 minutes back, the leaf was valid for 40
      // minutes and is expired when the installer looks at the copy.
      oldLeaf.leafValidUntil = -minutes(10);
    }
    makeSignedSampleApp(world.destination(), "1.0.0", codesign::issueLeaf(root, oldLeaf),
                        TestApp::window);
    // The release is signed under the world's root in every row, so the only thing that varies is
    // the copy already installed.
    codesign::DevelopmentPkiOptions newLeaf;
    newLeaf.team = std::string(testTeamIdentifier);
    SampleRelease release;
    release.version = "2.0.0";
    release.storage = server.origin();
    publishSampleRelease(world.tree(), world.folder() / "build-reissued",
                         codesign::issueLeaf(world.pki(), newLeaf), release);

    const HeadlessOutcome outcome = runHeadlessToEnd(
        {world.headlessArguments(server.origin()), world.temporary(), std::nullopt});
    // back() on an empty vector is undefined, so a run that printed nothing has to stop here, with
    // its error output as the message.
    ASSERT_FALSE(outcome.lines.empty()) << test.name << outcome.errors;
    EXPECT_EQ(outcome.lines.back(), test.result) << test.name << "\n" << outcome.errors;
    EXPECT_EQ(bundleVersion(world.destination()), test.installedAfter) << test.name;
    if (test.result != "result ok") {
      // The message names the installed app's path, which shows that the old copy was refused and
      // not the downloaded one.
      EXPECT_NE(outcome.errors.find("the code signature of " + world.destination().string() +
                                    " does not hold"),
                std::string::npos)
          << test.name << "\n"
          << outcome.errors;
    }
    EXPECT_TRUE(stagingDirectories(world.applications()).empty()) << test.name;
  }
}

TEST_F(HeadlessInstall, LaunchFailurePutsThePreviousAppBack) {
  world.installPrevious("1.0.0");
  world.publish("2.0.0", server.origin(), TestApp::exitsAtOnce);
  const HeadlessOutcome outcome = runHeadlessToEnd(run());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.lines.back(), "result failed") << joined(outcome.lines) << outcome.errors;
  EXPECT_EQ(phases(outcome.lines).back(), "result");
  EXPECT_EQ(bundleVersion(world.destination()), "1.0.0");
  EXPECT_TRUE(stagingDirectories(world.applications()).empty());
  // Searches the whole world folder and not just the destination, so a process of the failed
  // release would be found even if it had been started from, or moved to, another place.
  EXPECT_TRUE(processesRunningFrom(world.folder().path()).empty());
}

TEST_F(HeadlessInstall, RunningAppStopsTheAttemptBeforeAnyRequest) {
  world.installPrevious("1.0.0", TestApp::window);
  const std::string executable = (world.destination() / "Contents/MacOS/Corvane").string();
  ProgramLaunch launch;
  launch.command = {executable};
  SpawnedProgram app(launch);
  // The app must be visible as a process before the installer looks for it, or the attempt would
  // go ahead. The wait polls every 20 ms and gives up after 30 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (processesRunningFrom(world.destination()).empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the app did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  const HeadlessOutcome outcome = runHeadlessToEnd(run({"--attempts", "2"}));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.lines, (std::vector<std::string>{"checking", "result closeApp", "checking",
                                                     "result closeApp"}))
      << outcome.errors;
  EXPECT_TRUE(server.requests().empty());
  // One line for support per failed attempt, saying why.
  EXPECT_NE(outcome.errors.find("Corvane installer: closeApp: 1 copies of the app are running\n"
                                "Corvane installer: closeApp: 1 copies of the app are running\n"),
            std::string::npos)
      << outcome.errors;
  EXPECT_TRUE(stagingDirectories(world.applications()).empty());
  // Exactly the process started above is left: the installer neither ended it nor launched
  // another.
  EXPECT_EQ(processesRunningFrom(world.destination()), std::vector<pid_t>{app.pid()});
  EXPECT_EQ(bundleVersion(world.destination()), "1.0.0");
}

TEST_F(HeadlessInstall, LockHeldByAnotherProcessFails) {
  world.publish("2.0.0", server.origin());
  // Looks like the staging directory of an installation under way. Since another process holds the
  // lock, it must survive with its content unchanged, and not be cleared away as a leftover.
  const fs::path other =
      world.applications() / ".corvane-install-0F2C79A4-5B1D-4E0B-9B3A-6C2F1D7E8A90";
  fs::create_directory(other);
  writeFile(other / "Corvane.app/Contents/Info.plist", "theirs");
  // Has to exist before the run starts and lives until the end of the test, so the lock is held
  // during the whole attempt.
  const LockHoldingProcess holder(installationLockFile(world.applications()));

  const HeadlessOutcome outcome = runHeadlessToEnd(run());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.lines, (std::vector<std::string>{"checking", "result failed"}))
      << outcome.errors;
  EXPECT_EQ(stagingDirectories(world.applications()), std::vector<fs::path>{other});
  EXPECT_EQ(readFile(other / "Corvane.app/Contents/Info.plist"), "theirs");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(world.destination()));
  EXPECT_NE(
      outcome.errors.find("Corvane installer: failed: another installation holds the lock on " +
                          world.applications().string()),
      std::string::npos)
      << outcome.errors;
}

TEST_F(HeadlessInstall, StoppedServerLeavesALineNamingTheOriginAndTheCause) {
  // A port that was free a moment ago: nothing listens there.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  // Zeroed, so the port is 0 and bind picks a free one; getsockname below then writes the chosen
  // port back into the same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  // The port is stored in network byte order. Port 8080 is 0x1F90; read unconverted on a
  // little-endian machine it would be 0x901F, which is 36895, and the origin would name the wrong
  // port.
  const std::string origin = "https://localhost:" + std::to_string(ntohs(address.sin_port));

  HeadlessRun stopped{world.headlessArguments(origin), world.temporary(), std::nullopt};
  const HeadlessOutcome outcome = runHeadlessToEnd(stopped);
  EXPECT_EQ(outcome.status, 1);
  ASSERT_FALSE(outcome.lines.empty());
  // rfind with position 0 can match only at the start, so this is a prefix test; what follows the
  // prefix is left open.
  EXPECT_EQ(outcome.lines.back().rfind("result failed url-loading: ", 0), 0u)
      << joined(outcome.lines);
  const std::string expected = "Corvane installer: failed: url-loading: " + origin +
                               "/api/desktop/install/v2/mac/" +
                               std::string(platform::currentArchitecture().rawValue()) + ": ";
  EXPECT_NE(outcome.errors.find(expected), std::string::npos) << outcome.errors;
  // Leaves out the first letter so that both "Connect" and "connect" match.
  EXPECT_NE(outcome.errors.find("onnect"), std::string::npos)
      << "the cause is not named: " << outcome.errors;
}

TEST(HeadlessPreview, ArgumentOnlyWithThePreviewOrigin) {
  struct Case {
    const char* name;
    bool previewIsOrigin;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"preview origin", true, {"--corvane-preview-first-launch"}},
      {"production origin", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseWorld world;
    ReleaseServer server(world.tree(), world.credentials());
    world.publish("2.0.0", server.origin());
    // Differs from the origin only in its host's spelling.
    const std::string preview =
        c.previewIsOrigin ? server.origin() : "https://localhost:" + std::to_string(server.port());
    HeadlessRun run{world.headlessArguments(server.origin()), world.temporary(), std::nullopt};
    // The option is given in both rows, so it is its value, compared with the installer's origin,
    // that decides about the launch argument, and not its mere presence.
    run.arguments.insert(run.arguments.end(), {"--preview-origin", preview});
    const HeadlessOutcome outcome = runHeadlessToEnd(run);
    ASSERT_EQ(outcome.status, 0) << joined(outcome.lines) << outcome.errors;
    EXPECT_EQ(recordedArguments(world.destination()), c.expected);
  }
}

TEST(HeadlessPermissions, ApplicationsFolderTheUserCannotWrite) {
  ReleaseWorld world;
  if (!canRunAsNobody(world.temporary())) {
    GTEST_SKIP() << "needs root to run the installer as uid 65534, and a build tree it can reach";
  }
  ReleaseServer server(world.tree(), world.credentials());
  world.publish("2.0.0", server.origin());
  // Root's folder, readable by all, writable by root only.
  ::chmod(world.applications().c_str(), 0755);
  // The temporary folder is given to the installer's user, so the applications folder is the one
  // place that can cause the refusal.
  chownTree(world.temporary(), nobody);

  const HeadlessOutcome outcome =
      runHeadlessToEnd({world.headlessArguments(server.origin()), world.temporary(), nobody});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.lines, (std::vector<std::string>{"checking", "result permissionDenied"}))
      << outcome.errors;
  // Not even the lock's file could be made here.
  EXPECT_TRUE(fs::is_empty(world.applications()));
}

TEST(HeadlessPermissions, ReplacedAppThatCannotBeRemovedStillSucceeds) {
  ReleaseWorld world;
  if (!canRunAsNobody(world.temporary())) {
    GTEST_SKIP() << "needs root to run the installer as uid 65534, and a build tree it can reach";
  }
  ReleaseServer server(world.tree(), world.credentials());
  world.publish("2.0.0", server.origin());
  // The installed copy holds a folder of another user (root) with a file in it: the installer's
  // user can move the copy but not delete that file.
  world.installPrevious("1.0.0");
  writeFile(world.destination() / "Contents/Resources/locked/data", "kept");
  // The file added above is not covered by the signature made before it. Without signing again,
  // the old copy would no longer verify, and the installer would refuse to replace it.
  signBundle(world.destination(), world.pki());
  chownTree(world.applications(), nobody);
  chownTree(world.temporary(), nobody);
  // Must follow chownTree, which would give these two back to the unprivileged user. Deleting a
  // file needs write permission on its folder, so it is root's ownership of "locked" that keeps
  // "data" in place.
  ASSERT_EQ(::lchown((world.destination() / "Contents/Resources/locked").c_str(), 0, 0), 0);
  ASSERT_EQ(::lchown((world.destination() / "Contents/Resources/locked/data").c_str(), 0, 0), 0);

  const HeadlessOutcome outcome =
      runHeadlessToEnd({world.headlessArguments(server.origin()), world.temporary(), nobody});
  ASSERT_EQ(outcome.status, 0) << joined(outcome.lines) << outcome.errors;
  EXPECT_EQ(outcome.lines.back(), "result ok");
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");

  // The old copy is not in a staging directory any more but in a kept one, under a different name
  // prefix, where a search for staging directories does not find it.
  EXPECT_EQ(stagingDirectories(world.applications()), std::vector<fs::path>{});
  const auto kept = keptDirectories(world.applications());
  ASSERT_EQ(kept.size(), 1u) << "the staging directory holding the old copy was not kept";
  const fs::path replaced = kept.front() / "Corvane.app";
  EXPECT_TRUE(fs::exists(replaced / "Contents/Resources/locked/data"));
  EXPECT_NE(outcome.errors.find(
                "Corvane installed successfully; the replaced app could not be removed at " +
                replaced.string() + ": remove "),
            std::string::npos)
      << outcome.errors;
}

// A folder without its owner-write bit, and one without any permission at all: each is unpacked,
// refused by verification, and removed with its staging directory; a later run leaves nothing
// either.
TEST(HeadlessPermissions, FailureAfterUnpackingFoldersWithoutPermissionsStillRemovesTheStaging) {
  // Mode 0555 lets the owner list and enter the folder but not delete from it; with 0000 the owner
  // cannot even list it. Removal has to cope with both.
  for (const mode_t mode : {mode_t{0555}, mode_t{0000}}) {
    // to_string prints the mode in decimal: 0555 appears as 365 in the trace, and 0000 as 0.
    SCOPED_TRACE("a folder of mode " + std::to_string(mode));
    ReleaseWorld world;
    if (!canRunAsNobody(world.temporary())) {
      GTEST_SKIP() << "needs root to run the installer as uid 65534, and a build tree it can reach";
    }
    ReleaseServer server(world.tree(), world.credentials());
    // An app signed under another root: unpacked, then refused by verification.
    const fs::path build = world.folder() / "strangers";
    makeSignedSampleApp(build / "Corvane.app", "2.0.0", makeTestPki(testTeamIdentifier));
    writeFile(build / "Corvane.app/Contents/Resources/locked/data", "x");
    ASSERT_EQ(::chmod((build / "Corvane.app/Contents/Resources/locked").c_str(), mode), 0);
    world.publishArchive(zipFolder(build, world.folder() / "strangers.zip"), "2.0.0",
                         server.origin());
    chownTree(world.applications(), nobody);
    chownTree(world.temporary(), nobody);

    // Both runs share one world, so the second starts from whatever the first left and has to end
    // in the same state.
    for (const char* run : {"first run", "later run"}) {
      SCOPED_TRACE(run);
      const HeadlessOutcome outcome =
          runHeadlessToEnd({world.headlessArguments(server.origin()), world.temporary(), nobody});
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.lines.back(), "result failed") << joined(outcome.lines) << outcome.errors;
      // "installing" is missing because verification refuses the app after the archive was
      // unpacked.
      EXPECT_EQ(phases(outcome.lines),
                (std::vector<std::string>{"checking", "downloading", "verifying", "result"}));
      EXPECT_EQ(stagingDirectories(world.applications()), std::vector<fs::path>{})
          << "the staging directory with the locked folder was left behind";
      EXPECT_EQ(keptDirectories(world.applications()), std::vector<fs::path>{});
      EXPECT_EQ(outcome.errors.find("keptStagingDirectory"), std::string::npos) << outcome.errors;
    }
  }
}

}  // namespace
}  // namespace corvane::testing
