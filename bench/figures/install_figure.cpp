#include <cstdio>
#include <thread>

#include "bench/figures/extracted_app_steps.h"
#include "bench/figures/figures.h"
#include "bench/figures/headless_install.h"
#include "bench/support/figure_line.h"
#include "platform/codesign/file_hashing_pool.h"

namespace corvane::bench {

void installFigure(BenchWorld& world) {
  std::string profile;
  const Pairs pairs = interleavedPairs(
      world.shape(),
      [&] {
        const InstallRun run = installWithHeadless(world, ReleaseSize::mebibytes512, false);
        profile = phaseProfile(run);
        return run.seconds - launchWaitSeconds;
      },
      [&] { return installWithShellPipeline(world, ReleaseSize::mebibytes512); });
  // Parallel ranges, extraction and hashing are what put the installer ahead; with fewer than
  // four processors the bar is the pipeline itself. Ours includes making the app durable before
  // it is placed; this pipeline syncs nothing.
  const std::size_t processors = platform::FileHashingPool::defaultWorkerCount();
  printRatio(world.shape(), "install", pairs, processors >= 4 ? 0.50 : 1.0);
  printNote("install: ours minus the " + std::to_string(static_cast<int>(launchWaitSeconds)) +
            " s launch wait; the last run: " + profile);

  // The same against a pipeline that also puts the applications folder's file system on disk.
  const Pairs durable = interleavedPairs(
      world.shape(),
      [&] {
        const InstallRun run = installWithHeadless(world, ReleaseSize::mebibytes512, false);
        return run.seconds - launchWaitSeconds;
      },
      [&] { return installWithShellPipeline(world, ReleaseSize::mebibytes512, true); });
  printRatio(world.shape(), "install-durable", durable, processors >= 4 ? 0.40 : 1.0);

  // Two steps inside "verifying to installing" and "installing to result", each measured on its
  // own right after a fresh extraction, as a share of our median installation.
  const double ours = median(pairs.ours);
  const double flush =
      median(flushTimes(world, ReleaseSize::mebibytes512, FlushWay::wholeVolume, 0));
  const double signature = median(signatureCheckTimes(world, ReleaseSize::mebibytes512));
  char line[200];
  std::snprintf(line, sizeof line,
                "install: the flush before placement (one syncfs of the extracted app's file "
                "system) %.3f s, %.1f %% of ours",
                flush, 100 * flush / ours);
  printNote(line);
  std::snprintf(line, sizeof line,
                "install: the signature check of the extracted app %.3f s, %.1f %% of ours "
                "(%zu hashing workers)",
                signature, 100 * signature / ours, processors);
  printNote(line);
}

}  // namespace corvane::bench
