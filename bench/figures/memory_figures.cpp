/*
 * Sets the peak memory of installing the large release beside that of the small one. The paired
 * runs fill four vectors as a side effect; after the warm-up entries are dropped, both the large
 * peaks and the growth within each pair are judged.
 */
#include <cstdio>

#include "bench/figures/figures.h"
#include "bench/figures/headless_install.h"
#include "bench/support/figure_line.h"

namespace corvane::bench {

void memoryFigures(BenchWorld& world) {
  std::vector<double> large;
  std::vector<double> small;
  std::vector<double> installerLarge;
  std::vector<double> installerSmall;
  auto mebibytes = [](long kibibytes) { return static_cast<double>(kibibytes) / 1024.0; };
  // The returned times are dropped; the runs matter for what the lambdas push.
  interleavedPairs(
      world.shape(),
      [&] {
        const InstallRun run = installWithHeadless(world, ReleaseSize::gibibyte1, true);
        large.push_back(mebibytes(run.peakKibibytes));
        installerLarge.push_back(mebibytes(run.installerPeakKibibytes));
        return run.seconds;
      },
      [&] {
        const InstallRun run = installWithHeadless(world, ReleaseSize::mebibytes128, true);
        small.push_back(mebibytes(run.peakKibibytes));
        installerSmall.push_back(mebibytes(run.installerPeakKibibytes));
        return run.seconds;
      });
  // The warm-up pair is not a measurement.
  for (auto* values : {&large, &small, &installerLarge, &installerSmall}) {
    // All four vectors lose the same leading entries, which keeps them aligned by index for the
    // subtraction below.
    values->erase(values->begin(), values->begin() + world.shape().warmUp());
  }
  printValue(world.shape(), "memory-1g", large, "MiB", 64);
  std::vector<double> growth;
  // Peaks of 50 and 45 MiB in one pair give a growth of 5; it is negative when the small release
  // peaked higher.
  for (std::size_t pair = 0; pair < large.size(); ++pair) {
    growth.push_back(large[pair] - small[pair]);
  }
  printValue(world.shape(), "memory-growth", growth, "MiB", 8, true);
  char note[256];
  std::snprintf(note, sizeof note,
                "memory: the installer and its children summed, sampled every 2 ms; 128 MiB "
                "release median %.2f MiB; the installer process alone %.2f MiB (1 GiB) and "
                "%.2f MiB (128 MiB)",
                median(small), median(installerLarge), median(installerSmall));
  printNote(note);
}

}  // namespace corvane::bench
