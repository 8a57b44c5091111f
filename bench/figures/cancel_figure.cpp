/*
 * Measures how quickly a download ends once it is told to stop while its connection is silent. A
 * relay in front of nginx passes part of the archive and then stalls; the download runs on its own
 * thread, and this one waits for the stall, requests the stop and joins. The sample is the time
 * from the request to the return of the download call.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "bench/figures/figures.h"
#include "bench/support/figure_line.h"
#include "bench/support/relay.h"
#include "download/payload_download.h"
#include "platform/url/session_configuration.h"

namespace corvane::bench {

void cancelFigure(BenchWorld& world) {
  const PublishedTree& release = world.release(ReleaseSize::mebibytes512);
  Relay relay(world.server(ReleaseSize::mebibytes512).port());
  // The address names the relay's port, not nginx's, so that the transfer can be stalled.
  const Url url =
      *Url::parse("https://127.0.0.1:" + std::to_string(relay.port()) + release.archivePath);
  std::vector<double> milliseconds;
  for (int run = 0; run < world.shape().warmUp() + world.shape().measured(); ++run) {
    const auto target = world.freshFolder("cancel") / "Corvane.zip";
    auto configuration = platform::SessionConfiguration::ephemeral(world.trustFile());
    configuration.temporaryDirectory = target.parent_path();
    // Well into the transfer, and short of its end for the smoke run's small archive too.
    relay.stallNextAfter(std::min<std::int64_t>(16 * 1024 * 1024, release.archiveBytes / 4));
    std::stop_source stop;
    // Written by the download thread and read here only after the join, which makes the plain
    // variables free of a data race.
    std::optional<Clock::time_point> ended;
    bool cancelled = false;
    std::thread download([&] {
      try {
        downloadFile(url, target, release.archiveBytes, nullptr, configuration, nullptr,
                     stop.get_token());
      } catch (...) {
        cancelled = true;
      }
      // Taken on the download thread, so the time needed to join it is not part of the sample.
      ended = Clock::now();
    });
    // Bounds the wait if no stall comes; the stop and the join still follow, and then the check
    // below throws.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!relay.stalled() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Let the transfer run dry and wait on the silent connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto requested = Clock::now();
    stop.request_stop();
    download.join();
    // Must come after the join: throwing with the thread still joinable would terminate the
    // program.
    if (!relay.stalled() || !cancelled) {
      throw std::runtime_error("the download did not stall and end by cancellation");
    }
    if (run >= world.shape().warmUp()) {
      milliseconds.push_back(std::chrono::duration<double, std::milli>(*ended - requested).count());
    }
  }
  printValue(world.shape(), "cancel", milliseconds, "ms", 200);
}

}  // namespace corvane::bench
