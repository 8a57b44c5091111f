#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "bench/figures/extracted_app_steps.h"
#include "bench/figures/figures.h"
#include "bench/support/child_process.h"
#include "bench/support/figure_line.h"
#include "engine/archive/archive.h"
#include "engine/archive/zip_extraction.h"
#include "foundation/settings.h"
#include "platform/codesign/file_hashing_pool.h"

namespace corvane::bench {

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
  extractFigureWith("extract", workers, workers >= 4 ? 0.50 : 1.0);
  printNote("extract: " + std::to_string(workers) + " writers");
  extractFigureWith("extract-1", 1, 1.05);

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
