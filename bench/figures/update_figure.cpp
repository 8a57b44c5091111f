#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/figures/figures.h"
#include "bench/figures/headless_install.h"
#include "bench/support/figure_line.h"
#include "engine/archive/archive_summary.h"
#include "engine/archive/zip_directory.h"
#include "engine/archive/zip_source.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;

// The archive's last 64 KiB, asked first: what an update may fetch beyond the index and the
// changed entries.
constexpr std::int64_t tailBytes = 64 * 1024;

struct Fetched {
  std::int64_t bytes = 0;  // as nginx logged them sent
  int requests = 0;
  int whole = 0;  // requests without a Range: a whole download
};

// What nginx logged for `path` after `offset`, once the installer has ended (it writes each line
// when its request ends).
Fetched fetchedSince(const fs::path& log, std::uintmax_t offset, const std::string& path) {
  std::ifstream in(log);
  in.seekg(static_cast<std::streamoff>(offset));
  Fetched fetched;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string method, uri, status, range;
    std::int64_t sent = 0;
    if (fields >> method >> uri >> status >> sent >> range && uri == path) {
      fetched.bytes += sent;
      ++fetched.requests;
      fetched.whole += range == "\"-\"" || range == "-" ? 1 : 0;
    }
  }
  return fetched;
}

// The most an update may fetch: every entry of the newer archive that the older lacks or holds
// with other bytes (the signature files and Info.plist among them), the central directory to the
// archive's end, and the tail.
std::int64_t updateBound(const fs::path& older, const fs::path& newer) {
  ZipFileSource olderSource(older);
  ZipFileSource newerSource(newer);
  const ZipDirectory before = readZipDirectory(olderSource, maximumArchiveEntries);
  const ZipDirectory after = readZipDirectory(newerSource, maximumArchiveEntries);
  std::map<std::string, const ZipEntryRecord*> olderEntries;
  for (const ZipEntryRecord& entry : before.entries) {
    olderEntries[entry.name] = &entry;
  }
  std::int64_t bound = newerSource.size() - after.place.offset + tailBytes;
  for (const ZipEntryRecord& entry : after.entries) {
    const auto found = olderEntries.find(entry.name);
    if (found == olderEntries.end() || found->second->crc32 != entry.crc32 ||
        found->second->uncompressedSize != entry.uncompressedSize) {
      bound += entry.extentEnd - entry.localHeaderOffset;
    }
  }
  return bound;
}

}  // namespace

void updateFigure(BenchWorld& world) {
  const PublishedPair& pair = world.updatePair();
  const NginxServer& server = world.updateServer();
  const std::int64_t bound = updateBound(pair.older.archive, pair.newer.archive);

  std::vector<double> oursProcessor;
  std::vector<double> fullProcessor;
  std::vector<double> bytes;
  Fetched last;
  std::string profile;
  std::string fullProfile;
  const Pairs pairs = interleavedPairs(
      world.shape(),
      [&] {
        pair.useManifest(true);
        const std::uintmax_t offset = fs::file_size(server.accessLog());
        const InstallRun run = installTreeWithHeadless(world, pair.newer, pair.olderApp, false);
        // nginx writes a request's line as it ends; the installer has ended by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        last = fetchedSince(server.accessLog(), offset, pair.newer.archivePath);
        if (last.whole != 0 || last.requests == 0) {
          throw std::runtime_error(
              "the update did not come by range: " + std::to_string(last.requests) + " requests, " +
              std::to_string(last.whole) + " for the whole archive");
        }
        bytes.push_back(static_cast<double>(last.bytes));
        oursProcessor.push_back(run.processorSeconds);
        profile = phaseProfile(run);
        return run.seconds - launchWaitSeconds;
      },
      [&] {
        // The same update from the same installed copy, by the whole download.
        pair.useManifest(false);
        const std::uintmax_t offset = fs::file_size(server.accessLog());
        const InstallRun run = installTreeWithHeadless(world, pair.newer, pair.olderApp, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Fetched whole = fetchedSince(server.accessLog(), offset, pair.newer.archivePath);
        if (whole.whole != 1) {
          throw std::runtime_error("the whole install did not download the archive whole");
        }
        fullProcessor.push_back(run.processorSeconds);
        fullProfile = phaseProfile(run);
        return run.seconds - launchWaitSeconds;
      });
  pair.useManifest(true);
  // The warm-up pair is not judged.
  const auto warmUp = static_cast<std::ptrdiff_t>(world.shape().warmUp());
  oursProcessor.erase(oursProcessor.begin(), oursProcessor.begin() + warmUp);
  fullProcessor.erase(fullProcessor.begin(), fullProcessor.begin() + warmUp);
  bytes.erase(bytes.begin(), bytes.begin() + warmUp);

  printRatio(world.shape(), "update-delta", pairs, 0.5);
  printRatio(world.shape(), "update-delta-processor", Pairs{oursProcessor, fullProcessor}, 1.0);
  printValue(world.shape(), "update-delta-bytes", bytes, "bytes", static_cast<double>(bound));
  char line[320];
  std::snprintf(line, sizeof line,
                "update-delta: 1.0.0 installed, 2.0.0 fetched in %d requests, %lld bytes in "
                "nginx's log (archive %lld bytes; changed entries, directory and tail %lld); "
                "beside the same update by the whole download, both minus the %.0f s launch "
                "wait",
                last.requests, static_cast<long long>(last.bytes),
                static_cast<long long>(pair.newer.archiveBytes), static_cast<long long>(bound),
                launchWaitSeconds);
  printNote(line);
  printNote("update-delta: the last update: " + profile);
  printNote("update-delta: the last whole download: " + fullProfile);
}

}  // namespace corvane::bench
