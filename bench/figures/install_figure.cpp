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
  // Hashing the signature's files in parallel is what puts the installer ahead; with fewer than
  // four processors the bar is the pipeline itself.
  const std::size_t processors = platform::FileHashingPool::defaultWorkerCount();
  printRatio("install", pairs, processors >= 4 ? 0.75 : 1.0);
  printNote("install: ours minus the " + std::to_string(static_cast<int>(launchWaitSeconds)) +
            " s launch wait; the last run: " + profile);
}

}  // namespace corvane::bench
