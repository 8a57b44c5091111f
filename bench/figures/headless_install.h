// One whole headless installation of a served release into an empty applications folder, and the
// shell pipeline a user could run instead, for the install and memory figures.
#pragma once

#include <filesystem>
#include <vector>

#include "bench/figures/bench_world.h"
#include "bench/support/child_process.h"

namespace corvane::bench {

// The installer settles for a fixed 2 seconds after launching the app; no figure counts it.
inline constexpr double launchWaitSeconds = 2.0;

struct InstallRun {
  double seconds = 0;               // from the start to the end of corvane-headless
  long peakKibibytes = 0;           // the installer and its children together, at the worst moment
  long installerPeakKibibytes = 0;  // the installer process alone (its ru_maxrss)
  double processorSeconds = 0;      // the installer's and its children's, user and system
  std::vector<TimedLine> lines;     // its progress lines, with their times
};

// Throws std::runtime_error unless the installation succeeds.
InstallRun installWithHeadless(BenchWorld& world, ReleaseSize size, bool sampleMemory);
// The same for the release `tree` names; with `previousApp`, a copy of it is the installed app
// the installation replaces (copied before the clock starts).
InstallRun installTreeWithHeadless(BenchWorld& world, const PublishedTree& tree,
                                   const std::filesystem::path& previousApp, bool sampleMemory);

// curl -o, openssl dgst -sha256, zipinfo -t, bsdtar -xf, mv; its seconds. With `durable`, then
// `sync -f` of the applications folder: its file system's writes on disk, as the installer makes
// the app durable before it is placed.
double installWithShellPipeline(BenchWorld& world, ReleaseSize size, bool durable = false);

// Where the installation's time went, from its progress lines.
std::string phaseProfile(const InstallRun& run);

}  // namespace corvane::bench
