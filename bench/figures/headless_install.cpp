/*
 * Runs one timed installation of a served release, either through the headless installer or
 * through a bash script of curl, openssl, zipinfo, bsdtar and mv. Both ways begin with fresh
 * folders and end with the same check for the app's Info.plist, so a run that placed nothing
 * throws instead of giving a time. The installer's way also ends the app it launched before that
 * check. Its output lines stay in the result with their times, and phaseProfile splits the total
 * by them.
 */
#include "bench/figures/headless_install.h"

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "bench/support/tree_memory.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;

// Every run starts from an empty applications folder and an empty temporary folder.
struct InstallFolders {
  fs::path applications;
  fs::path temporary;
};
InstallFolders freshInstallFolders(BenchWorld& world) {
  return {world.freshFolder("Applications"), world.freshFolder("tmp")};
}

// The launched app outlives the installer by design; it goes before the next run, whose check
// for a running copy would otherwise refuse to install.
void stopLaunchedApp(const fs::path& applications) {
  // The trailing slash keeps a sibling such as Corvane.app.old from matching the prefix.
  const std::string prefix = (applications / "Corvane.app").string() + "/";
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders have all-digit names; skipping the rest (self, meminfo) also lets std::stoi
    // parse the name below.
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // The link cannot be read for a kernel thread, another user's process or one that has just
    // ended; the error code makes that a skipped entry rather than an exception.
    std::error_code error;
    const std::string executable = fs::read_symlink(entry.path() / "exe", error).string();
    if (!error && executable.rfind(prefix, 0) == 0) {
      const pid_t pid = std::stoi(name);
      ::kill(pid, SIGKILL);
      // kill returns before the process is gone, so this polls until the exe link no longer
      // resolves. A zombie has no readable exe link either, so the wait does not depend on the
      // parent reaping it.
      while (fs::exists(entry.path() / "exe", error) && !error &&
             !fs::read_symlink(entry.path() / "exe", error).empty() && !error) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
}

void checkInstalled(const InstallFolders& folders) {
  if (!fs::is_regular_file(folders.applications / "Corvane.app" / "Contents" / "Info.plist")) {
    throw std::runtime_error("nothing was installed in " + folders.applications.string());
  }
}

}  // namespace

InstallRun installWithHeadless(BenchWorld& world, ReleaseSize size, bool sampleMemory) {
  // The empty path means that no earlier app is copied in first.
  return installTreeWithHeadless(world, world.release(size), {}, sampleMemory);
}

InstallRun installTreeWithHeadless(BenchWorld& world, const PublishedTree& release,
                                   const fs::path& previousApp, bool sampleMemory) {
  const InstallFolders folders = freshInstallFolders(world);
  if (!previousApp.empty()) {
    runToEnd({"/bin/cp", "-a", "--", previousApp.string(),
              (folders.applications / "Corvane.app").string()});
  }
  InstallRun run;
  ChildProcess child({world.tools().headless.string(), "--origin", release.storage, "--storage",
                      release.storage, "--ca", world.trustFile().string(), "--applications",
                      folders.applications.string(), "--attempts", "1"},
                     {"TMPDIR=" + folders.temporary.string()}, true);
  std::unique_ptr<TreeMemorySampler> sampler;
  if (sampleMemory) {
    sampler = std::make_unique<TreeMemorySampler>(child.pid());
  }
  run.lines = child.readLines();
  const ChildEnd end = child.wait();
  run.seconds = end.seconds;
  run.installerPeakKibibytes = end.peakKibibytes;
  run.processorSeconds = end.processorSeconds;
  if (sampler) {
    sampler->stop();
    // Sampling can miss a short peak between two samples, so the installer's own peak is the
    // floor: 40000 KiB sampled and 41000 from wait() give 41000. Without sampling the field stays
    // 0.
    run.peakKibibytes = std::max(sampler->peakKibibytes(), end.peakKibibytes);
  }
  if (end.status != 0 || run.lines.empty() || run.lines.back().text != "result ok") {
    throw std::runtime_error("the headless installation failed: " + (run.lines.empty()
                                                                         ? std::string("no output")
                                                                         : run.lines.back().text));
  }
  // Comes before the check, so that a throw there leaves no launched copy running.
  stopLaunchedApp(folders.applications);
  checkInstalled(folders);
  return run;
}

double installWithShellPipeline(BenchWorld& world, ReleaseSize size, bool durable) {
  const PublishedTree& release = world.release(size);
  const InstallFolders folders = freshInstallFolders(world);
  const fs::path staging = world.freshFolder("staging");
  // The paths are arguments of the script, never part of its text.
  std::string script =
      "set -e\n"
      "curl --silent --show-error --fail --cacert \"$1\" -o \"$3/Corvane.zip\" \"$2\"\n"
      "openssl dgst -sha256 \"$3/Corvane.zip\" >/dev/null\n"
      "zipinfo -t \"$3/Corvane.zip\" >/dev/null\n"
      "bsdtar -xf \"$3/Corvane.zip\" -C \"$4\"\n"
      "mv \"$4/Corvane.app\" \"$5/Corvane.app\"\n";
  // Appended after the mv, so the sync falls inside the timed script.
  if (durable) {
    script += "sync -f \"$5\"\n";
  }
  // bash -c takes the word after the script as $0, so "pipeline" fills that place and the CA file,
  // archive URL, temporary, staging and applications folders become $1 to $5.
  const double seconds =
      runToEnd({"/bin/bash", "-c", script, "pipeline", world.trustFile().string(),
                release.storage + release.archivePath, folders.temporary.string(), staging.string(),
                folders.applications.string()});
  checkInstalled(folders);
  return seconds;
}

// Phase lengths are differences between line times: first "downloading" at 0.2 s, "verifying" at
// 3.2, "installing" at 5.0 and the last line at 7.5 give 0.20, 3.00, 1.80 and 2.50 s. The last
// phase still contains the launch wait.
std::string phaseProfile(const InstallRun& run) {
  double downloading = -1, verifying = -1, installing = -1;
  for (const auto& line : run.lines) {
    // Only the first report sets the start; once the value is no longer negative, later progress
    // lines leave it alone.
    if (line.text.rfind("downloading", 0) == 0 && downloading < 0) {
      downloading = line.seconds;
    } else if (line.text == "verifying") {
      verifying = line.seconds;
    } else if (line.text == "installing") {
      installing = line.seconds;
    }
  }
  const double end = run.lines.empty() ? run.seconds : run.lines.back().seconds;
  char text[256];
  std::snprintf(text, sizeof text,
                "start to first download report %.2f s, download %.2f s, verifying to installing "
                "(digest, listing, extraction, app check) %.2f s, installing to result (placement, "
                "launch, %.0f s wait, cleanup) %.2f s",
                downloading, verifying - downloading, installing - verifying, launchWaitSeconds,
                end - installing);
  return text;
}

}  // namespace corvane::bench
