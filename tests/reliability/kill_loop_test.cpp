// SIGKILL at random moments while an installed copy is replaced, by the whole download and by an
// update that fetches only the changed entries: after every kill the destination holds exactly
// one complete, validly signed bundle, old or new, and the installation lock is free; after one
// normal run nothing of the killed runs is left behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/verification/code_requirement.h"
#include "platform/codesign/code_signature.h"
#include "platform/files/remove_tree.h"
#include "tests/e2e/headless_process.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/reliability/soak.h"
#include "tests/support/apps/sample_apps.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/release_server/release_server.h"
#include "tests/support/release_server/sample_release.h"
#include "tools/release/release_package.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<fs::path> bundlesIn(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".app") {
      found.push_back(entry.path());
    }
  }
  return found;
}

// Empty when `bundle` is a complete copy signed by the world's publisher, else why not.
std::string signatureProblem(const ReleaseWorld& world, const fs::path& bundle) {
  try {
    platform::verifyCodeSignature(bundle, world.pki().rootPem,
                                  appCodeRequirement(testTeamIdentifier));
    return {};
  } catch (const std::exception& error) {
    return error.what();
  }
}

// How the replacement comes: the whole archive (a manifest without the index digests), or by
// range from the installed copy.
enum class Replacement { wholeDownload, byRanges };

void PrintTo(Replacement replacement, std::ostream* out) {
  *out << (replacement == Replacement::byRanges ? "byRanges" : "wholeDownload");
}

// The archive's requests that asked for all of it.
std::size_t wholeArchiveRequests(const ReleaseServer& server) {
  std::size_t whole = 0;
  for (const ServedRequest& request : server.requests()) {
    if (request.uri.ends_with(".zip") && request.range.empty()) {
      ++whole;
    }
  }
  return whole;
}

class KillLoopReplacement : public ::testing::TestWithParam<Replacement> {};

TEST_P(KillLoopReplacement, EveryKillLeavesOneCompleteBundleAndTheNextRunCleansUp) {
  ReleaseWorld world;
  ReleaseServer server(world.tree(), world.credentials());
  auto release = world.publish("2.0.0", server.origin());
  if (GetParam() == Replacement::wholeDownload) {
    release.manifest.centralDirectorySha256.reset();
    release.manifest.codeDirectorySha256.reset();
    const std::string manifest = release_tool::manifestJson(release.manifest);
    writeFile(release.manifestFile, manifest);
    writeSampleStatement(release.manifestFile, manifest, release.manifest, world.pki());
  }
  // The same app as the release's, one version older: an update by range has most of it.
  const auto previous = [&world] { world.installPrevious("1.0.0", TestApp::recordsArguments); };
  previous();
  const HeadlessRun run{world.headlessArguments(server.origin()), world.temporary(), std::nullopt};

  // How long an undisturbed replacement takes, so that kills land anywhere in it.
  const auto started = std::chrono::steady_clock::now();
  {
    HeadlessProcess calibration(run);
    ASSERT_EQ(calibration.wait(), 0) << calibration.errorOutput();
  }
  // The replacement came the way this round means.
  ASSERT_EQ(wholeArchiveRequests(server), GetParam() == Replacement::wholeDownload ? 1u : 0u);
  const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  stopProcessesBelow(world.folder().path());

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, span.count());
  const int kills = rounds(20, 200);
  for (int kill = 1; kill <= kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    // Each round replaces the old release again.
    if (bundleVersion(world.destination()) != "1.0.0") {
      ASSERT_EQ(errorNumberOf([&] { platform::removeTree(world.destination()); }), 0);
      previous();
    }
    const auto delay = std::chrono::milliseconds(moment(random));
    {
      HeadlessProcess installer(run);
      std::this_thread::sleep_for(delay);
      installer.signal(SIGKILL);
      installer.wait();
    }
    // Whatever the killed run launched goes too, so that the next run is not told to close it.
    stopProcessesBelow(world.folder().path());

    ASSERT_EQ(bundlesIn(world.applications()), std::vector<fs::path>{world.destination()})
        << "after " << delay.count() << " ms";
    const auto version = bundleVersion(world.destination());
    ASSERT_TRUE(version == "1.0.0" || version == "2.0.0") << version.value_or("none");
    ASSERT_EQ(signatureProblem(world, world.destination()), "")
        << "after " << delay.count() << " ms";
    ASSERT_TRUE(installationLockIsFree(world.applications()));
  }

  HeadlessProcess normal(run);
  ASSERT_EQ(normal.wait(), 0) << normal.errorOutput();
  stopProcessesBelow(world.folder().path());
  EXPECT_EQ(bundleVersion(world.destination()), "2.0.0");
  EXPECT_EQ(bundlesIn(world.applications()), std::vector<fs::path>{world.destination()});
  EXPECT_EQ(stagingDirectories(world.applications()), std::vector<fs::path>{});
  EXPECT_EQ(installerItems(world.temporary()), std::vector<fs::path>{});
  EXPECT_TRUE(installationLockIsFree(world.applications()));
}

INSTANTIATE_TEST_SUITE_P(Replacements, KillLoopReplacement,
                         ::testing::Values(Replacement::wholeDownload, Replacement::byRanges),
                         [](const auto& row) {
                           return std::string(row.param == Replacement::byRanges ? "byRanges"
                                                                                 : "wholeDownload");
                         });

// Whether a staging directory in `applications` holds the staged app.
bool appIsStaged(const fs::path& applications) {
  for (const fs::path& staging : stagingDirectories(applications)) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(staging / "Corvane.app", error))) {
      return true;
    }
  }
  return false;
}

// SIGKILL while first installations extract, verify and place the app: the destination is
// emptied before each, so that every run's sweep finds no installed copy. The next normal run
// leaves the app and the lock file, nothing else.
TEST(KillLoop, FirstInstallationsCutShortLeaveNothingAfterTheNextRun) {
  ReleaseWorld world;
  ReleaseServer server(world.tree(), world.credentials());
  world.publish("2.0.0", server.origin());
  const HeadlessRun run{world.headlessArguments(server.origin()), world.temporary(), std::nullopt};

  // How long an undisturbed first installation takes from the staged app's appearance to the
  // placed app's, so that kills land in that stretch.
  std::chrono::milliseconds window(1);
  {
    HeadlessProcess calibration(run);
    while (!appIsStaged(world.applications()) && !fs::exists(world.destination())) {
      std::this_thread::sleep_for(200us);
    }
    const auto staged = std::chrono::steady_clock::now();
    while (!fs::exists(world.destination())) {
      std::this_thread::sleep_for(200us);
    }
    window = std::max(window, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - staged));
    ASSERT_EQ(calibration.wait(), 0) << calibration.errorOutput();
  }
  stopProcessesBelow(world.folder().path());

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed) + ", window " + std::to_string(window.count()) +
               " ms");
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, window.count());
  const int kills = rounds(10, 60);
  for (int kill = 1; kill <= kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    if (fs::exists(fs::symlink_status(world.destination()))) {
      ASSERT_EQ(errorNumberOf([&] { platform::removeTree(world.destination()); }), 0);
    }
    {
      HeadlessProcess installer(run);
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (!appIsStaged(world.applications()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200us);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
      installer.signal(SIGKILL);
      installer.wait();
    }
    stopProcessesBelow(world.folder().path());
    ASSERT_TRUE(installationLockIsFree(world.applications()));
  }

  if (fs::exists(fs::symlink_status(world.destination()))) {
    ASSERT_EQ(errorNumberOf([&] { platform::removeTree(world.destination()); }), 0);
  }
  HeadlessProcess normal(run);
  ASSERT_EQ(normal.wait(), 0) << normal.errorOutput();
  stopProcessesBelow(world.folder().path());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(world.applications())) {
    // The sample app records the arguments of its launch beside itself.
    if (entry.path().filename() != "Corvane.app.arguments") {
      left.push_back(entry.path().filename().string());
    }
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".corvane-install.lock", "Corvane.app"}));
  EXPECT_EQ(signatureProblem(world, world.destination()), "");
}

}  // namespace
}  // namespace corvane::testing
