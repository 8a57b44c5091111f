#include <thread>

#include "bench/figures/figures.h"
#include "bench/figures/headless_install.h"
#include "bench/support/figure_line.h"
#include "platform/codesign/file_hashing_pool.h"

namespace corvane::bench {

void installFigure(BenchWorld& world) {
  std::string profile;
  const Pairs pairs = interleavedPairs(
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
  printRatio("install", pairs, processors >= 4 ? 0.60 : 1.0);
  printNote("install: ours minus the " + std::to_string(static_cast<int>(launchWaitSeconds)) +
            " s launch wait; the last run: " + profile);

  // The same against a pipeline that also puts the applications folder's file system on disk.
  const Pairs durable = interleavedPairs(
      [&] {
        const InstallRun run = installWithHeadless(world, ReleaseSize::mebibytes512, false);
        return run.seconds - launchWaitSeconds;
      },
      [&] { return installWithShellPipeline(world, ReleaseSize::mebibytes512, true); });
  printRatio("install-durable", durable, processors >= 4 ? 0.50 : 1.0);
}

}  // namespace corvane::bench
