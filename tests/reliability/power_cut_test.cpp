// Power cuts: the applications folder is an ext4 file system on a loop device, in a mount
// namespace of the test's own. While a replacing installation runs, the device's image is taken
// as it is, with no sync: what the disk holds when the power goes at that moment. Each image has
// its journal replayed on a copy and is mounted read-only, and must hold exactly one
// Corvane.app, old or new, that verifies. A first installation cut during its extraction or its
// verification leaves an image on which the next normal run installs, and after which the folder
// holds the app and the lock file only.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/installer.h"
#include "engine/verification/code_requirement.h"
#include "foundation/plain_main_loop.h"
#include "platform/codesign/code_signature.h"
#include "platform/process/process_runner.h"
#include "platform/process/tool_error.h"
#include "tests/e2e/attempt_recorder.h"
#include "tests/e2e/headless_process.h"
#include "tests/e2e/installed_state.h"
#include "tests/e2e/release_world.h"
#include "tests/support/apps/sample_apps.h"
#include "tests/support/engine/test_environment.h"
#include "tests/support/https/https_test_server.h"
#include "tests/support/outcome/outcome.h"
#include "tests/support/process/child_process.h"
#include "tests/support/release_server/served_paths.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ext4 commits its journal every 5 s (the default, given explicitly below). An image taken a
// little later than that holds every rename and removal made before the moment, but file data
// only where something wrote it back: the installer, or the kernel once the data is older than
// vm.dirty_expire_centisecs.
constexpr auto journalCommitInterval = 5s;
constexpr auto afterTheCommit = journalCommitInterval + 1500ms;

std::string run(const std::string& tool, const std::vector<std::string>& arguments) {
  try {
    platform::runTool(tool, arguments, false);
    return {};
  } catch (const platform::ToolError& error) {
    return tool + " ended with " + std::to_string(error.value());
  } catch (const std::exception& error) {
    return tool + ": " + error.what();
  }
}

std::vector<fs::path> bundlesIn(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".app") {
      found.push_back(entry.path().filename());
    }
  }
  return found;
}

// The volume under test: a file, formatted, mounted as the applications folder.
class LoopVolume {
 public:
  LoopVolume(fs::path image, fs::path mountPoint)
      : image_(std::move(image)), mountPoint_(std::move(mountPoint)) {}

  // Empty when mounted, else why not.
  std::string mount() const {
    { std::ofstream file(image_, std::ios::binary); }
    // Room for the free-space check's margin of 64 MiB beside the two small apps.
    fs::resize_file(image_, 128 * 1024 * 1024);
    if (auto problem =
            run("/usr/sbin/mkfs.ext4",
                {"-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", image_.string()});
        !problem.empty()) {
      return "cannot make an ext4 file system: " + problem;
    }
    if (auto problem = run("/bin/mount", {"-t", "ext4", "-o", "loop,commit=5", image_.string(),
                                          mountPoint_.string()});
        !problem.empty()) {
      return "cannot mount a loop device: " + problem;
    }
    return {};
  }

  // What the disk holds at this moment: the backing file holds exactly what reached the device.
  // The journal commits first, so that what was done before the moment can be in the image.
  const fs::path& mountPoint() const { return mountPoint_; }

  fs::path takeImage(const std::string& name) const {
    std::this_thread::sleep_for(afterTheCommit);
    const fs::path copy = image_.parent_path() / ("image-" + name);
    fs::copy_file(image_, copy, fs::copy_options::overwrite_existing);
    return copy;
  }

 private:
  fs::path image_;
  fs::path mountPoint_;
};

// Empty when the image, after its journal is replayed, holds exactly one verifying
// Corvane.app; else what it holds.
std::string imageProblem(const ReleaseWorld& world, const fs::path& image) {
  try {
    platform::runTool("/usr/sbin/e2fsck", {"-f", "-y", image.string()}, false);
  } catch (const platform::ToolError& error) {
    // 1 and 2: errors were corrected; anything more is a file system that could not be mended.
    if (error.value() > 2) {
      return "e2fsck ended with " + std::to_string(error.value());
    }
  }
  const fs::path mounted = image.string() + ".mounted";
  fs::create_directories(mounted);
  if (auto problem = run("/bin/mount",
                         {"-t", "ext4", "-o", "ro,loop,noload", image.string(), mounted.string()});
      !problem.empty()) {
    return problem;
  }
  std::string problem;
  const auto bundles = bundlesIn(mounted);
  if (bundles != std::vector<fs::path>{"Corvane.app"}) {
    problem = std::to_string(bundles.size()) + " bundles";
  } else {
    try {
      platform::verifyCodeSignature(mounted / "Corvane.app", world.pki().rootPem,
                                    appCodeRequirement(testTeamIdentifier));
      problem = "ok " + bundleVersion(mounted / "Corvane.app").value_or("none");
    } catch (const std::exception& error) {
      problem = std::string("Corvane.app does not verify: ") + error.what();
    }
  }
  run("/bin/umount", {mounted.string()});
  return problem;
}

std::string writebackNote() {
  std::ifstream setting("/proc/sys/vm/dirty_expire_centisecs");
  long centiseconds = 0;
  if (!(setting >> centiseconds)) {
    return "vm.dirty_expire_centisecs cannot be read";
  }
  if (centiseconds < 3000) {
    return "vm.dirty_expire_centisecs is " + std::to_string(centiseconds) +
           ": the kernel may write the app's data back on its own before the images are taken, "
           "and then they show little";
  }
  return {};
}

// How the replacement comes: the whole archive (a server that answers no range), or an update
// that fetches only the changed entries and copies the rest from the installed copy.
enum class Replacement { wholeDownload, byRanges };

void PrintTo(Replacement replacement, std::ostream* out) {
  *out << (replacement == Replacement::byRanges ? "byRanges" : "wholeDownload");
}

class PowerCutReplacement : public ::testing::TestWithParam<Replacement> {};

TEST_P(PowerCutReplacement, EveryMomentOfAReplacementLeavesOneVerifyingApp) {
  if (const std::string note = writebackNote(); !note.empty()) {
    std::cout << "note: " << note << '\n';
    RecordProperty("note", note);
  }
  ReleaseWorld world;  // made before the fork: the child only adds the server and the installer
  const LoopVolume volume(world.folder() / "applications.ext4", world.applications());
  const auto outcome = runWithPrivateMounts([&]() -> std::string {
    if (auto problem = volume.mount(); !problem.empty()) {
      return "skip " + problem;
    }
    // The same app as the release's, one version older: an update by range has most of it.
    world.installPrevious("1.0.0", TestApp::recordsArguments);
    ::sync();  // the previous copy is wholly on disk, as after any earlier installation

    HttpsTestServer server(world.credentials());
    const auto release = world.publishOn(server, "2.0.0");
    if (GetParam() == Replacement::byRanges) {
      ServedResponse ranged{.body = readFile(release.archiveFile), .etag = "\"2.0.0\""};
      ranged.honourRange = true;
      server.route(archivePath("2.0.0"), ranged);
    }
    PlainMainLoop loop;
    InstallerEnvironment environment = world.environment(loop, server.origin());
    std::vector<std::pair<std::string, fs::path>> images;
    // The launch comes right after the exchange; its wait follows.
    environment.system.openApplication = [&, open = environment.system.openApplication](
                                             const fs::path& bundle,
                                             const std::vector<std::string>& arguments) {
      images.emplace_back("afterTheExchange", volume.takeImage("exchange"));
      auto application = open(bundle, arguments);
      loop.post([&] { images.emplace_back("duringTheLaunchWait", volume.takeImage("wait")); });
      return application;
    };
    MacInstaller installer(*Url::parse(server.origin()), environment);
    AttemptRecorder recorder;
    const std::exception_ptr error = recorder.run(installer, loop);
    images.emplace_back("afterTheRemoval", volume.takeImage("removal"));
    stopProcessesBelow(world.folder().path());

    std::string result = "install " + windowKeyOf(error);
    // The replacement came the way this round means.
    const auto requests = server.requests(archivePath("2.0.0"));
    const bool whole = std::any_of(requests.begin(), requests.end(),
                                   [](const RecordedRequest& r) { return !r.header("Range"); });
    result += whole ? " (whole download)" : " (by ranges)";
    for (const auto& [moment, image] : images) {
      result += "; " + moment + ": " + imageProblem(world, image);
    }
    return result;
  });
  if (!outcome.result) {
    GTEST_SKIP() << outcome.problem;
  }
  if (outcome.result->rfind("skip ", 0) == 0) {
    GTEST_SKIP() << *outcome.result;
  }
  // After the exchange the new copy is in place: on disk it must be whole.
  EXPECT_EQ(*outcome.result,
            std::string("install ok") +
                (GetParam() == Replacement::byRanges ? " (by ranges)" : " (whole download)") +
                "; afterTheExchange: ok 2.0.0; duringTheLaunchWait: ok 2.0.0; "
                "afterTheRemoval: ok 2.0.0");
}

INSTANTIATE_TEST_SUITE_P(Replacements, PowerCutReplacement,
                         ::testing::Values(Replacement::wholeDownload, Replacement::byRanges),
                         [](const auto& row) {
                           return std::string(row.param == Replacement::byRanges ? "byRanges"
                                                                                 : "wholeDownload");
                         });

// The names in `folder`, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What follows a power cut: the image's journal replayed, the image mounted in the volume's
// place, and a normal run of the driver on it. Its outcome and what the folder then holds.
std::string afterThePowerCut(const ReleaseWorld& world, const LoopVolume& volume,
                             const fs::path& image, const std::string& origin) {
  try {
    platform::runTool("/usr/sbin/e2fsck", {"-f", "-y", image.string()}, false);
  } catch (const platform::ToolError& error) {
    if (error.value() > 2) {
      return "e2fsck ended with " + std::to_string(error.value());
    }
  }
  if (auto problem = run("/bin/umount", {volume.mountPoint().string()}); !problem.empty()) {
    return problem;
  }
  if (auto problem = run(
          "/bin/mount", {"-t", "ext4", "-o", "loop", image.string(), volume.mountPoint().string()});
      !problem.empty()) {
    return problem;
  }
  std::string found = "cut: ";
  for (const std::string& name : namesIn(world.applications())) {
    if (name != "lost+found") {
      found += name.rfind(".corvane-install-", 0) == 0 ? "staging " : name + " ";
    }
  }
  HeadlessProcess normal({world.headlessArguments(origin), world.temporary(), std::nullopt});
  const int status = normal.wait();
  stopProcessesBelow(world.folder().path());
  found += "; next run " + std::to_string(status) + ":";
  for (const std::string& name : namesIn(world.applications())) {
    // The sample app records the arguments of its launch beside itself.
    if (name != "lost+found" && name != "Corvane.app.arguments") {
      found += " " + name;
    }
  }
  if (status != 0) {
    found += "\n" + normal.errorOutput();
  }
  return found;
}

// The power goes while a first installation extracts the app: the driver is stopped as soon as
// the staged app appears, and the image taken while it stands still.
TEST(PowerCut, AFirstInstallationCutDuringItsExtractionLeavesNothingAfterTheNextRun) {
  ReleaseWorld world;
  const LoopVolume volume(world.folder() / "applications.ext4", world.applications());
  const auto outcome = runWithPrivateMounts([&]() -> std::string {
    if (auto problem = volume.mount(); !problem.empty()) {
      return "skip " + problem;
    }
    HttpsTestServer server(world.credentials());
    world.publishOn(server, "2.0.0");
    fs::path image;
    {
      HeadlessProcess installer(
          {world.headlessArguments(server.origin()), world.temporary(), std::nullopt});
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      bool staged = false;
      while (!staged && std::chrono::steady_clock::now() < deadline) {
        for (const fs::path& staging : stagingDirectories(world.applications())) {
          std::error_code error;
          staged = staged || fs::exists(fs::symlink_status(staging / "Corvane.app", error));
        }
        if (!staged) {
          std::this_thread::sleep_for(200us);
        }
      }
      installer.signal(SIGSTOP);
      if (!staged) {
        return "the staged app never appeared";
      }
      if (fs::exists(world.destination())) {
        return "the app was placed before the driver stood still";
      }
      image = volume.takeImage("extraction");
      installer.signal(SIGKILL);
      installer.wait();
    }
    return afterThePowerCut(world, volume, image, server.origin());
  });
  if (!outcome.result) {
    GTEST_SKIP() << outcome.problem;
  }
  if (outcome.result->rfind("skip ", 0) == 0) {
    GTEST_SKIP() << *outcome.result;
  }
  const std::string& result = *outcome.result;
  // The cut left a staging directory with a partial app; the next run installs and sweeps it.
  EXPECT_NE(result.substr(0, result.find("; next run")).find("staging"), std::string::npos)
      << result;
  EXPECT_EQ(result.substr(std::min(result.find("; next run"), result.size())),
            "; next run 0: .corvane-install.lock Corvane.app");
}

// The power goes while a first installation verifies the staged app: the policy checker the
// attempt runs last waits until the image is taken.
TEST(PowerCut, AFirstInstallationCutDuringItsVerificationLeavesNothingAfterTheNextRun) {
  ReleaseWorld world;
  const LoopVolume volume(world.folder() / "applications.ext4", world.applications());
  const fs::path signals = world.folder() / "checker";
  fs::create_directories(signals);
  const auto outcome = runWithPrivateMounts([&]() -> std::string {
    if (auto problem = volume.mount(); !problem.empty()) {
      return "skip " + problem;
    }
    HttpsTestServer server(world.credentials());
    world.publishOn(server, "2.0.0");
    PlainMainLoop loop;
    InstallerEnvironment environment = world.environment(loop, server.origin());
    const fs::path checker = signals / "policy-check";
    writeFile(checker, "#!/bin/sh\n: > '" + (signals / "verifying").string() + "'\nwhile [ ! -e '" +
                           (signals / "resume").string() + "' ]; do sleep 0.05; done\nexec '" +
                           environment.settings.policyCheckerPath.string() + "' \"$@\"\n");
    fs::permissions(checker, fs::perms::owner_all);
    environment.settings.policyCheckerPath = checker;
    fs::path image;
    std::thread cut([&] {
      const auto deadline = std::chrono::steady_clock::now() + 120s;
      while (!fs::exists(signals / "verifying") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
      }
      image = volume.takeImage("verification");
      writeFile(signals / "resume", "");
    });
    {
      MacInstaller installer(*Url::parse(server.origin()), environment);
      AttemptRecorder recorder;
      recorder.run(installer, loop);
    }
    cut.join();
    stopProcessesBelow(world.folder().path());
    if (!fs::exists(signals / "verifying")) {
      return "the policy checker never ran";
    }
    return afterThePowerCut(world, volume, image, server.origin());
  });
  if (!outcome.result) {
    GTEST_SKIP() << outcome.problem;
  }
  if (outcome.result->rfind("skip ", 0) == 0) {
    GTEST_SKIP() << *outcome.result;
  }
  const std::string& result = *outcome.result;
  // The cut left a staging directory with a partial app; the next run installs and sweeps it.
  EXPECT_NE(result.substr(0, result.find("; next run")).find("staging"), std::string::npos)
      << result;
  EXPECT_EQ(result.substr(std::min(result.find("; next run"), result.size())),
            "; next run 0: .corvane-install.lock Corvane.app");
}

}  // namespace
}  // namespace corvane::testing
