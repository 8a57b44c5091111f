#include <filesystem>
#include <stdexcept>

#include "bench/figures/figures.h"
#include "bench/support/child_process.h"
#include "bench/support/figure_line.h"
#include "download/payload_download.h"
#include "platform/url/session_configuration.h"

namespace corvane::bench {

void downloadFigure(BenchWorld& world) {
  const PublishedTree& release = world.release(ReleaseSize::mebibytes512);
  const std::string address = release.storage + release.archivePath;
  const Url url = *Url::parse(address);
  const auto target = world.freshFolder("download") / "Corvane.zip";
  auto configuration = platform::SessionConfiguration::ephemeral(world.trustFile());
  configuration.temporaryDirectory = target.parent_path();
  auto checkSize = [&](const char* who) {
    if (static_cast<std::int64_t>(std::filesystem::file_size(target)) != release.archiveBytes) {
      throw std::runtime_error(std::string(who) + " fetched a file of the wrong size");
    }
    std::filesystem::remove(target);
  };
  const Pairs pairs = interleavedPairs(
      [&] {
        const auto start = Clock::now();
        downloadFile(url, target, release.archiveBytes, nullptr, configuration,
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
  printRatio("download", pairs, 0.75);
}

}  // namespace corvane::bench
