/*
 * Compares the installer's download of one archive with curl's, both over TLS from the local
 * nginx, first with the build's number of connections and then with one. Each side writes the same
 * target file, whose size is checked and which is then removed before the other side runs. The
 * first comparison also collects processor time in two vectors beside the wall times, and these
 * have to be rid of their warm-up entries by hand.
 */
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "bench/figures/figures.h"
#include "bench/support/child_process.h"
#include "bench/support/figure_line.h"
#include "download/payload_download.h"
#include "foundation/settings.h"
#include "platform/url/session_configuration.h"

namespace corvane::bench {
namespace {

// Adds user and system time, so 2 s and 500000 µs count as 2.5 s. The totals run from the start of
// the process, so callers subtract a reading taken before the work. RUSAGE_SELF covers all threads
// of this process; RUSAGE_CHILDREN covers only children that have ended and been waited for.
double processorSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

void downloadFigure(BenchWorld& world) {
  const PublishedTree& release = world.release(ReleaseSize::mebibytes512);
  const std::string address = release.storage + release.archivePath;
  const Url url = *Url::parse(address);
  const auto target = world.freshFolder("download") / "Corvane.zip";
  // The server's certificate comes from the benchmark's own authority, so each side must be given
  // that authority's file: here for the installer, by --cacert for curl.
  auto configuration = platform::SessionConfiguration::ephemeral(world.trustFile());
  configuration.temporaryDirectory = target.parent_path();
  // As an installation downloads it: over the build's connections, the archive being large.
  const Settings settings = buildSettings();
  configuration.downloadConnections = settings.downloadConnections;
  configuration.parallelDownloadMinimumBytes = settings.parallelDownloadMinimumBytes;
  // Called after the clocks are read, so neither the check nor the removal is timed. Removing the
  // file makes each run create it anew, and a leftover cannot pass for a fresh download.
  auto checkSize = [&](const char* who) {
    if (static_cast<std::int64_t>(std::filesystem::file_size(target)) != release.archiveBytes) {
      throw std::runtime_error(std::string(who) + " fetched a file of the wrong size");
    }
    std::filesystem::remove(target);
  };
  // Processor time beside the wall time: on a busy machine the one who needs less keeps up.
  std::vector<double> ourProcessor;
  std::vector<double> curlProcessor;
  const Pairs pairs = interleavedPairs(
      world.shape(),
      [&] {
        const double processorBefore = processorSeconds(RUSAGE_SELF);
        const auto start = Clock::now();
        downloadFile(url, target, release.archiveBytes, nullptr, configuration,
                     [](const InstallerProgress&) {}, {});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Read before the size check, so that only the transfer is charged.
        ourProcessor.push_back(processorSeconds(RUSAGE_SELF) - processorBefore);
        checkSize("downloadFile");
        return seconds;
      },
      [&] {
        const double processorBefore = processorSeconds(RUSAGE_CHILDREN);
        const double seconds =
            runToEnd({"/usr/bin/curl", "--silent", "--show-error", "--fail", "--cacert",
                      world.trustFile().string(), "--output", target.string(), address});
        // The difference is curl's own use, provided no other child is reaped between the two
        // readings.
        curlProcessor.push_back(processorSeconds(RUSAGE_CHILDREN) - processorBefore);
        checkSize("curl");
        return seconds;
      });
  printRatio(world.shape(), "download", pairs, 0.70);
  // Processor time (user and system), the digest as it lands included; the warm-up pair's
  // times are not counted.
  ourProcessor.erase(ourProcessor.begin(), ourProcessor.begin() + world.shape().warmUp());
  // Both vectors lose the same number of entries from the front, which keeps entry i of each in
  // the same pair.
  curlProcessor.erase(curlProcessor.begin(), curlProcessor.begin() + world.shape().warmUp());
  printRatio(world.shape(), "download-processor", Pairs{ourProcessor, curlProcessor}, 1.2);
  char note[200];
  std::snprintf(note, sizeof note,
                "download: %d connections; processor time median ours %.3f s, curl %.3f s",
                settings.downloadConnections, median(ourProcessor), median(curlProcessor));
  printNote(note);

  // The same transfer on one connection: on loopback nothing limits one connection but the
  // processor, so this shows what the extra connections cost where they cannot help.
  auto single = configuration;
  // Set on a copy, so everything but the connection count stays as in the first comparison.
  single.downloadConnections = 1;
  const Pairs one = interleavedPairs(
      world.shape(),
      [&] {
        // Only wall time is taken in this comparison.
        const auto start = Clock::now();
        downloadFile(url, target, release.archiveBytes, nullptr, single,
                     [](const InstallerProgress&) {}, {});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        checkSize("downloadFile");
        return seconds;
      },
      [&] {
        const double seconds =
            runToEnd({"/usr/bin/curl", "--silent", "--show-error", "--fail", "--cacert",
                      world.trustFile().string(), "--output", target.string(), address});
        checkSize("curl");
        return seconds;
      });
  printRatio(world.shape(), "download-1", one, 1.0);
}

}  // namespace corvane::bench
