/*
 * Times the installer's own archive check against openssl computing SHA-256 over the same file,
 * the largest release, in alternating runs.
 */
#include "bench/figures/figures.h"
#include "bench/support/child_process.h"
#include "bench/support/figure_line.h"
#include "engine/archive/archive.h"

namespace corvane::bench {

void digestFigure(BenchWorld& world) {
  const PublishedTree& release = world.release(ReleaseSize::gibibyte1);
  // Only the size and digest are filled in, both from the published release, so the check compares
  // the archive with its own true values; the other fields keep their defaults.
  InstallerManifest manifest;
  manifest.sizeBytes = release.archiveBytes;
  manifest.sha256 = release.sha256;
  // Both read the archive from the page cache: the warm-up pair brings it in.
  const Pairs pairs = interleavedPairs(
      world.shape(),
      [&] {
        const auto start = Clock::now();
        verifyArchive(release.archive, manifest, {});
        return std::chrono::duration<double>(Clock::now() - start).count();
      },
      [&] {
        return runToEnd({"/usr/bin/openssl", "dgst", "-sha256", release.archive.string()});
      });
  printRatio(world.shape(), "digest", pairs, 1.05);
}

}  // namespace corvane::bench
