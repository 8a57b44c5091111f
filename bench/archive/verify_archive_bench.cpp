// The archive digest check on a 512 MiB file beside `sha256sum` and `openssl dgst -sha256`: the
// best of three runs each, the ratios to the tools, and how much the peak memory grew while the
// check ran (it reads in 1 MiB chunks).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/peak_memory.h"
#include "bench/support/scratch_folder.h"
#include "engine/installer.h"
#include "platform/process/process_runner.h"
#include "engine/archive/archive.h"

namespace {

namespace fs = std::filesystem;
using corvane::bench::peakKibibytes;
using corvane::bench::resetPeak;
using corvane::bench::ScratchFolder;
using Clock = std::chrono::steady_clock;

// A multiple of the 1 MiB chunk written in main, which makes 512 whole chunks; the manifest states
// this same size.
constexpr std::int64_t fileBytes = 512LL * 1024 * 1024;
constexpr int runs = 3;

// Keeps the shortest run, the one least disturbed by other load on the machine. The start value of
// 1e300 is above any real time, so the first run replaces it.
double bestSeconds(const std::function<void()>& work) {
  double best = 1e300;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  const ScratchFolder folder;
  const fs::path archive = folder.path() / "Corvane.zip";
  {
    // The stream lives in its own block so that it is flushed and closed before sha256sum and
    // verifyArchive read the file.
    std::ofstream out(archive, std::ios::binary);
    std::vector<char> chunk(1024 * 1024);
    // A fixed seed gives the same file contents on each execution, which keeps results comparable.
    std::uint32_t state = 12345;
    for (std::int64_t written = 0; written < fileBytes; written += chunk.size()) {
      for (char& byte : chunk) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  // The expected digest comes from the tool, not from the code being measured.
  const std::string reference = corvane::platform::runTool("/usr/bin/sha256sum", {archive.string()}, true);
  corvane::InstallerManifest manifest;
  manifest.sizeBytes = fileBytes;
  // The tool prints the digest first and the file name after it; 256 bits at 4 bits per hex digit
  // are 64 characters.
  manifest.sha256 = reference.substr(0, 64);

  // Warm the page cache so that every contender reads from memory.
  corvane::verifyArchive(archive, manifest, {});

  // Comes after the warming pass, so the peak of writing the file and of that first check is not
  // carried into the measurement.
  resetPeak();
  const long before = peakKibibytes();
  const double ours =
      bestSeconds([&] { corvane::verifyArchive(archive, manifest, {}); });
  // Taken before the tools are timed, so it reflects only the verifyArchive runs.
  const long growth = peakKibibytes() - before;
  const double sha256sum =
      bestSeconds([&] { corvane::platform::runTool("/usr/bin/sha256sum", {archive.string()}, true); });
  // Both tools are timed through runTool, so their figures include starting a process, while
  // verifyArchive is called directly in this one.
  const double openssl = bestSeconds([&] {
    corvane::platform::runTool("/usr/bin/openssl", {"dgst", "-sha256", archive.string()}, true);
  });

  const double mebibytes = static_cast<double>(fileBytes) / (1024.0 * 1024.0);
  std::printf("SHA-256 of a %.0f MiB file, best of %d (page cache warm)\n", mebibytes, runs);
  std::printf("  verifyArchive          %7.3f s  %8.1f MiB/s\n", ours, mebibytes / ours);
  // Ratios divide the time here by the tool's: 0.5 s against 1.0 s prints 0.50, and anything above
  // 1 means the tool was faster.
  std::printf("  sha256sum              %7.3f s  %8.1f MiB/s  ratio ours/sha256sum %.2f\n",
              sha256sum, mebibytes / sha256sum, ours / sha256sum);
  std::printf("  openssl dgst -sha256   %7.3f s  %8.1f MiB/s  ratio ours/openssl   %.2f\n", openssl,
              mebibytes / openssl, ours / openssl);
  std::printf("  peak memory growth during verifyArchive: %ld KiB\n", growth);
  return 0;
}
