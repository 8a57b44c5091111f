#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "bench/figures/figures.h"
#include "bench/support/child_process.h"
#include "bench/support/figure_line.h"
#include "engine/archive/archive.h"
#include "engine/archive/zip_extraction.h"
#include "engine/verification/code_requirement.h"
#include "foundation/settings.h"
#include "platform/codesign/code_signature.h"
#include "platform/codesign/file_hashing_pool.h"

namespace corvane::bench {

void extractFigure(BenchWorld& world) {
  const PublishedTree& release = world.release(ReleaseSize::mebibytes512);
  const Settings settings = buildSettings();
  // The listing's totals bound the extraction, as in an installation.
  const std::optional<ArchiveTotals> listed = inspectArchive(release.archive, settings);
  if (!listed) {
    throw std::runtime_error("the release archive has no usable listing");
  }
  auto checkExtracted = [](const std::filesystem::path& into, const char* who) {
    if (!std::filesystem::is_regular_file(into / "Corvane.app" / "Contents" / "Info.plist")) {
      throw std::runtime_error(std::string(who) + " extracted no app");
    }
  };
  const Pairs pairs = interleavedPairs(
      [&] {
        const auto into = world.freshFolder("extract");
        const auto start = Clock::now();
        extractZipArchive(release.archive, into, *listed, {});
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
  printRatio("extract", pairs, 1.0);

  // What follows the extraction in an installation: the signature check of the extracted app.
  const auto into = world.freshFolder("extract");
  extractZipArchive(release.archive, into, *listed, {});
  std::vector<double> signature;
  for (int run = 0; run < warmUpPairs + measuredPairs; ++run) {
    const auto start = Clock::now();
    platform::verifyCodeSignature(into / "Corvane.app", settings.codeSigningAnchorPem,
                                  appCodeRequirement(settings.teamIdentifier));
    if (run >= warmUpPairs) {
      signature.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  char note[160];
  std::snprintf(note, sizeof note,
                "signature check of the extracted app: median %.3f s with %zu hashing workers",
                median(signature), platform::FileHashingPool::defaultWorkerCount());
  printNote(note);
}

}  // namespace corvane::bench
