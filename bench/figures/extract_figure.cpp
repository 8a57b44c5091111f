#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/figures/extracted_app_steps.h"
#include "bench/figures/figures.h"
#include "bench/support/child_process.h"
#include "bench/support/figure_line.h"
#include "engine/archive/archive.h"
#include "engine/archive/zip_extraction.h"
#include "foundation/settings.h"
#include "platform/codesign/file_hashing_pool.h"

namespace corvane::bench {

namespace {

namespace fs = std::filesystem;

// What the kernel and the disk allow at most: `groups` bsdtar -xf at once, each of its own
// folders of the app (the archive's resource folders dealt out in turn), against one bsdtar of
// the whole archive. Each bsdtar still reads every header; the files they write are disjoint.
void kernelAllowance(BenchWorld& world, const PublishedTree& release, std::size_t groups) {
  std::vector<std::string> folders;
  {
    const fs::path into = world.freshFolder("extract");
    runToEnd({"/usr/bin/bsdtar", "-xf", release.archive.string(), "-C", into.string()});
    for (const auto& entry :
         fs::directory_iterator(into / "Corvane.app" / "Contents" / "Resources")) {
      if (entry.is_directory() && entry.path().filename().string().rfind("part", 0) == 0) {
        folders.push_back("Corvane.app/Contents/Resources/" + entry.path().filename().string());
      }
    }
  }
  std::sort(folders.begin(), folders.end());
  groups = std::min(groups, folders.size());
  if (groups < 2) {
    printNote("extract: too few folders to extract side by side");
    return;
  }
  const Pairs pairs = interleavedPairs(
      world.shape(),
      [&] {
        const fs::path into = world.freshFolder("extract");
        std::vector<std::unique_ptr<ChildProcess>> running;
        const auto start = Clock::now();
        for (std::size_t group = 0; group < groups; ++group) {
          std::vector<std::string> argv = {"/usr/bin/bsdtar", "-xf", release.archive.string(), "-C",
                                           into.string()};
          for (std::size_t folder = group; folder < folders.size(); folder += groups) {
            argv.push_back(folders[folder]);
          }
          running.push_back(
              std::make_unique<ChildProcess>(argv, std::vector<std::string>{}, false));
        }
        bool failed = false;
        for (const auto& child : running) {
          failed = child->wait().status != 0 || failed;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (failed) {
          throw std::runtime_error("a bsdtar of a share of the folders failed");
        }
        return seconds;
      },
      [&] {
        const fs::path into = world.freshFolder("extract");
        return runToEnd({"/usr/bin/bsdtar", "-xf", release.archive.string(), "-C", into.string()});
      });
  char note[240];
  std::snprintf(note, sizeof note,
                "extract: what the kernel allows: %zu bsdtar -xf of disjoint folders at once "
                "median %.3f s, one bsdtar of the whole %.3f s (%.3f)",
                groups, median(pairs.ours), median(pairs.reference),
                median(pairs.ours) / median(pairs.reference));
  printNote(note);
}

}  // namespace

void extractFigure(BenchWorld& world) {
  const PublishedTree& release = world.release(ReleaseSize::mebibytes512);
  const Settings settings = buildSettings();
  // The listing's totals bound the extraction, as in an installation.
  const ArchiveTotals listed = inspectArchive(release.archive, settings);
  auto checkExtracted = [](const std::filesystem::path& into, const char* who) {
    if (!std::filesystem::is_regular_file(into / "Corvane.app" / "Contents" / "Info.plist")) {
      throw std::runtime_error(std::string(who) + " extracted no app");
    }
  };
  auto extractFigureWith = [&](const char* name, std::size_t workers, double target) {
    const Pairs pairs = interleavedPairs(
        world.shape(),
        [&] {
          const auto into = world.freshFolder("extract");
          const auto start = Clock::now();
          extractZipArchive(release.archive, into, listed, {}, workers);
          const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
          checkExtracted(into, "the installer");
          return seconds;
        },
        [&] {
          const auto into = world.freshFolder("extract");
          const double seconds =
              runToEnd({"/usr/bin/bsdtar", "-xf", release.archive.string(), "-C", into.string()});
          checkExtracted(into, "bsdtar");
          return seconds;
        });
    printRatio(world.shape(), name, pairs, target);
  };
  // At the writers the machine allows, and with one, which is how a one-processor machine
  // extracts.
  const std::size_t workers = defaultExtractionWorkers();
  extractFigureWith("extract", workers, workers >= 4 ? 0.35 : 1.0);
  printNote("extract: " + std::to_string(workers) + " writers");
  extractFigureWith("extract-1", 1, 1.05);
  kernelAllowance(world, release, workers);

  // What making the extracted app durable costs, both ways: one syncfs of its file system, or an
  // fdatasync of each file spread over the writers and an fsync of each folder.
  const std::vector<double> volume =
      flushTimes(world, ReleaseSize::mebibytes512, FlushWay::wholeVolume, workers);
  const std::vector<double> perFile =
      flushTimes(world, ReleaseSize::mebibytes512, FlushWay::perFile, workers);
  char flushNote[200];
  std::snprintf(flushNote, sizeof flushNote,
                "flush of the extracted app: median one syncfs %.3f s, per-file fdatasync over %zu "
                "workers and folder fsyncs %.3f s",
                median(volume), workers, median(perFile));
  printNote(flushNote);

  // What follows the extraction in an installation: the signature check of the extracted app.
  char note[160];
  std::snprintf(note, sizeof note,
                "signature check of the extracted app: median %.3f s with %zu hashing workers",
                median(signatureCheckTimes(world, ReleaseSize::mebibytes512)),
                platform::FileHashingPool::defaultWorkerCount());
  printNote(note);
}

}  // namespace corvane::bench
