/*
 * Cuts a download halfway at a relay in front of nginx, resumes it with the data the failure left,
 * and sets the bytes nginx sent for both requests against the archive's size. The byte counts come
 * from nginx's access log, read from the length it had before the run. A run throws unless the
 * first download fails with resume data and the finished file has the release's digest.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bench/figures/figures.h"
#include "bench/support/figure_line.h"
#include "bench/support/relay.h"
#include "download/payload_download.h"
#include "platform/crypto/sha256.h"
#include "platform/url/session_configuration.h"
#include "platform/url/url_loading_error.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;

struct Served {
  std::int64_t bytes = 0;         // sent by nginx for the path, in all
  std::int64_t firstBytes = 0;    // of them, in the first request
  std::int64_t resumedFrom = -1;  // where the last request's Range started
};

// What nginx sent for `path` in the requests logged after `offset`, once `requests` of them
// are in the log (nginx writes a line when a request ends, a cut one a moment later).
Served bytesServed(const fs::path& log, std::uintmax_t offset, const std::string& path,
                   int requests) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // Every pass reopens the log and counts again from the offset into a new Served, so no request
    // is added twice.
    std::ifstream in(log);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string line;
    int found = 0;
    Served served;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string method, uri, status, range;
      std::int64_t sent = 0;
      if (fields >> method >> uri >> status >> sent >> range && uri == path) {
        // The first match alone sets firstBytes, while resumedFrom is overwritten by each one, so
        // after a cut and a resumed request it holds the start of the resumed one.
        served.firstBytes = found == 0 ? sent : served.firstBytes;
        ++found;
        served.bytes += sent;
        // "bytes=N-", quoted; "-" when there was none.
        const auto equals = range.find('=');
        // std::stoll stops at the dash, so "bytes=1000-" gives 1000.
        served.resumedFrom =
            equals == std::string::npos ? -1 : std::stoll(range.substr(equals + 1));
      }
    }
    if (found >= requests) {
      return served;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("nginx logged " + std::to_string(found) + " of " +
                               std::to_string(requests) + " requests");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

void resumeFigure(BenchWorld& world) {
  const PublishedTree& release = world.release(ReleaseSize::mebibytes512);
  const NginxServer& server = world.server(ReleaseSize::mebibytes512);
  Relay relay(server.port());
  // The URL names the relay's port rather than nginx's, so that the transfer passes through the
  // point where it can be cut.
  const Url url =
      *Url::parse("https://127.0.0.1:" + std::to_string(relay.port()) + release.archivePath);
  std::vector<double> ratios;
  std::vector<double> inFlight;
  for (int run = 0; run < world.shape().warmUp() + world.shape().measured(); ++run) {
    const fs::path target = world.freshFolder("resume") / "Corvane.zip";
    auto configuration = platform::SessionConfiguration::ephemeral(world.trustFile());
    configuration.temporaryDirectory = target.parent_path();
    // Taken before the first request, since the log also holds the lines of earlier runs.
    const std::uintmax_t logOffset = fs::file_size(server.accessLog());
    relay.cutNextAfter(release.archiveBytes / 2);
    std::shared_ptr<platform::ResumeData> resumeData;
    try {
      downloadFile(url, target, release.archiveBytes, nullptr, configuration, nullptr, {});
      // The handler below takes only UrlLoadingError, so this plain runtime_error leaves the
      // figure.
      throw std::runtime_error("the cut download succeeded");
    } catch (const platform::UrlLoadingError& error) {
      resumeData = error.resumeData();
    }
    if (!resumeData) {
      throw std::runtime_error("the cut download left no resume data");
    }
    downloadFile(url, target, release.archiveBytes, std::move(resumeData), configuration, nullptr,
                 {});
    if (platform::sha256HexOfFile(target) != release.sha256) {
      throw std::runtime_error("the resumed download is not the archive");
    }
    const Served served = bytesServed(server.accessLog(), logOffset, release.archivePath, 2);
    if (run >= world.shape().warmUp()) {
      ratios.push_back(static_cast<double>(served.bytes) /
                       static_cast<double>(release.archiveBytes));
      // What nginx sent beyond the resume point goes out twice: 260 MiB sent and a resume from 256
      // give 4 MiB here and, for a 512 MiB archive, a ratio of 516/512, about 1.008.
      inFlight.push_back(static_cast<double>(served.firstBytes - served.resumedFrom) / 1048576.0);
    }
  }
  printValue(world.shape(), "resume", ratios, "served/size", 1.02);
  char note[200];
  std::snprintf(note, sizeof note,
                "resume: the resumed request asked from the last byte the installer had; what "
                "nginx had sent beyond it before the cut (socket buffers), median %.2f MiB",
                median(inFlight));
  printNote(note);
}

}  // namespace corvane::bench
