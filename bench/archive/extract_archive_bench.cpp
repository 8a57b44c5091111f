// The archive extraction beside `bsdtar -xf` on an app-shaped ZIP (4,000 small files and one
// 256 MiB file of pseudo-random bytes, stored by bsdtar): the best of three runs each into a fresh
// folder, the ratio to the tool, and how much the peak memory grew while the extraction ran.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/peak_memory.h"
#include "bench/support/scratch_folder.h"
#include "engine/archive/archive.h"
#include "engine/archive/archive_summary.h"
#include "engine/archive/zip_extraction.h"
#include "platform/process/process_runner.h"

namespace {

namespace fs = std::filesystem;
using corvane::bench::peakKibibytes;
using corvane::bench::resetPeak;
using corvane::bench::ScratchFolder;
using Clock = std::chrono::steady_clock;

// Together the small files hold 4,000 x 16 KiB = 62.5 MiB, so with the large file the tree comes
// to 318.5 MiB.
constexpr int smallFiles = 4000;
constexpr std::size_t smallBytes = 16 * 1024;
constexpr std::int64_t largeBytes = 256LL * 1024 * 1024;
constexpr int runs = 3;

// Writes whole chunks of at most 1 MiB: a 16 KiB file takes one pass, the 256 MiB file 256 passes.
// A size above 1 MiB has to be a multiple of it, or the file ends up longer than asked. The
// generator state is the caller's, so the sequence runs on from file to file instead of repeating
// the same bytes.
void writeRandom(const fs::path& file, std::int64_t bytes, std::uint32_t& state) {
  std::ofstream out(file, std::ios::binary);
  std::vector<char> chunk(static_cast<std::size_t>(std::min<std::int64_t>(bytes, 1 << 20)));
  for (std::int64_t written = 0; written < bytes;
       written += static_cast<std::int64_t>(chunk.size())) {
    for (char& byte : chunk) {
      state = state * 1664525u + 1013904223u;
      // The top byte is taken because the low bits of a generator modulo a power of two repeat
      // after short periods.
      byte = static_cast<char>(state >> 24);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
}

// The best time of `runs` runs of `work`, each into a new empty folder below `scratch`.
double bestSeconds(const fs::path& scratch, const std::function<void(const fs::path&)>& work) {
  double best = 1e300;
  for (int run = 0; run < runs; ++run) {
    const fs::path destination = scratch / ("out-" + std::to_string(run));
    // Clearing and creating the folder happen before the clock starts, and the removal below comes
    // after it is read, so neither counts towards the time. Only one extracted tree exists at a
    // time.
    fs::remove_all(destination);
    fs::create_directories(destination);
    const auto start = Clock::now();
    work(destination);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    fs::remove_all(destination);
  }
  return best;
}

}  // namespace

int main() {
  const ScratchFolder folder;
  const fs::path app = folder.path() / "source/Corvane.app/Contents";
  std::uint32_t state = 12345;
  for (int i = 0; i < smallFiles; ++i) {
    // Spreads the files over 40 folders of 100 each: file 83 goes to Resources/3.
    const fs::path file =
        app / "Resources" / std::to_string(i % 40) / ("file-" + std::to_string(i));
    fs::create_directories(file.parent_path());
    writeRandom(file, smallBytes, state);
  }
  fs::create_directories(app / "MacOS");
  writeRandom(app / "MacOS/Corvane", largeBytes, state);
  const fs::path archive = folder.path() / "Corvane.zip";
  // The -C option makes the entry names start at Corvane.app. Storing without compression keeps
  // inflation out of both timings.
  corvane::platform::runTool(
      "/usr/bin/bsdtar",
      {"--format", "zip", "--options", "zip:compression=store", "-cf", archive.string(), "-C",
       (folder.path() / "source").string(), "Corvane.app"},
      false);
  fs::remove_all(folder.path() / "source");
  // The totals serve twice: the extraction takes them as an argument, and the byte count is the
  // basis of the printed rates.
  const auto listed = corvane::listedTotals(
      corvane::platform::runTool("/usr/bin/zipinfo", {"-t", archive.string()}, true));
  if (!listed) {
    std::fprintf(stderr, "no totals in the listing of %s\n", archive.c_str());
    return 1;
  }

  // Reset only now, so that a peak reached while building the archive cannot hide what the
  // extraction adds.
  resetPeak();
  const long before = peakKibibytes();
  const double ours = bestSeconds(folder.path(), [&](const fs::path& destination) {
    corvane::extractZipArchive(archive, destination, *listed, {});
  });
  // Read before bsdtar is run, so the figure covers the three runs of extractZipArchive and
  // nothing later.
  const long growth = peakKibibytes() - before;
  const double bsdtar = bestSeconds(folder.path(), [&](const fs::path& destination) {
    corvane::platform::runTool(
        "/usr/bin/bsdtar", {"-xf", archive.string(), "-C", destination.string(), "--no-same-owner"},
        false);
  });

  const double mebibytes = static_cast<double>(listed->bytes) / (1024.0 * 1024.0);
  std::printf("Extraction of %lld entries, %.0f MiB, best of %d (page cache warm)\n",
              static_cast<long long>(listed->entries), mebibytes, runs);
  std::printf("  extractArchive         %7.3f s  %8.1f MiB/s\n", ours, mebibytes / ours);
  // A ratio below 1 means the extraction here was faster: 1.2 s against 1.5 s prints 0.80.
  std::printf("  bsdtar -xf             %7.3f s  %8.1f MiB/s  ratio ours/bsdtar %.2f\n", bsdtar,
              mebibytes / bsdtar, ours / bsdtar);
  std::printf("  peak memory growth during extractArchive: %ld KiB\n", growth);
  return 0;
}
