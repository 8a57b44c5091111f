/*
 * Times two steps on a freshly extracted app: flushing it to disk and checking its signature. A
 * flush leaves nothing more to write, so each flush run extracts again; the signature check does
 * not use up its input, so one extraction serves all its runs. Warm-up runs do the same work as
 * the others, but their times are dropped.
 */
#include "bench/figures/extracted_app_steps.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/archive/archive.h"
#include "engine/archive/zip_extraction.h"
#include "engine/verification/code_requirement.h"
#include "foundation/settings.h"
#include "platform/codesign/code_signature.h"
#include "platform/files/tree_durability.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;

// The app of the release, extracted as an installation extracts it (the listing's totals bound
// it), into a fresh folder.
fs::path freshExtraction(BenchWorld& world, ReleaseSize size) {
  const PublishedTree& release = world.release(size);
  const ArchiveTotals listed = inspectArchive(release.archive, buildSettings());
  // The folder has a fixed name and is emptied at each call, so an earlier extraction is gone once
  // the next one begins.
  const fs::path into = world.freshFolder("extract");
  extractZipArchive(release.archive, into, listed, {});
  return into;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::vector<double> flushTimes(BenchWorld& world, ReleaseSize size, FlushWay way,
                               std::size_t workers) {
  std::vector<double> times;
  const RunShape& shape = world.shape();
  // With 1 warm-up and 5 measured runs, six extractions and flushes are made and five times
  // returned.
  for (int run = 0; run < shape.warmUp() + shape.measured(); ++run) {
    const fs::path into = freshExtraction(world, size);
    // Started after the extraction, so that only the flush is timed.
    const auto start = std::chrono::steady_clock::now();
    // Both ways report 0 or an error number, which is why one check serves them. The worker count
    // matters only to the per-file way.
    const int error = way == FlushWay::wholeVolume ? platform::flushFileSystemOf(into)
                                                   : platform::flushTree(into, workers);
    if (error != 0) {
      throw std::runtime_error("flushing the extracted app failed: " +
                               std::string(std::strerror(error)));
    }
    if (run >= shape.warmUp()) {
      times.push_back(secondsSince(start));
    }
  }
  return times;
}

std::vector<double> signatureCheckTimes(BenchWorld& world, ReleaseSize size) {
  const Settings settings = buildSettings();
  // Outside the loop and before the clock starts, so no sample includes the extraction.
  const fs::path into = freshExtraction(world, size);
  std::vector<double> times;
  const RunShape& shape = world.shape();
  for (int run = 0; run < shape.warmUp() + shape.measured(); ++run) {
    const auto start = std::chrono::steady_clock::now();
    platform::verifyCodeSignature(into / "Corvane.app", settings.codeSigningAnchorPem,
                                  appCodeRequirement(settings.teamIdentifier));
    if (run >= shape.warmUp()) {
      times.push_back(secondsSince(start));
    }
  }
  return times;
}

}  // namespace corvane::bench
