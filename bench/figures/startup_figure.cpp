/*
 * Measures how long the headless installer and curl each take from process start to their first
 * bytes at a local listener, and judges the ratio. Both commands go through the same lambda and
 * listener, which stops the clock at the first bytes, so nothing a command does later counts.
 */
#include <stdexcept>

#include "bench/figures/figures.h"
#include "bench/support/child_process.h"
#include "bench/support/figure_line.h"
#include "bench/support/first_request_listener.h"

namespace corvane::bench {
namespace {

// A few milliseconds each: many pairs, so that the median is not the machine's noise.
constexpr int startupPairs = 21;

}  // namespace

void startupFigure(BenchWorld& world) {
  FirstRequestListener listener;
  const std::string origin = "https://127.0.0.1:" + std::to_string(listener.port());
  const auto applications = world.freshFolder("startup-Applications");
  const auto temporary = world.freshFolder("startup-tmp");
  auto untilFirstRequest = [&](const std::vector<std::string>& argv) {
    ChildProcess child(argv, {"TMPDIR=" + temporary.string()}, false);
    const auto arrived = listener.awaitFirstBytes(std::chrono::seconds(10));
    // The child is ended before the result is looked at, so one that sent nothing is not left
    // running by the throw.
    child.kill();
    child.wait();
    if (!arrived) {
      throw std::runtime_error(argv[0] + " sent no request");
    }
    // The arrival time was taken by the listener, so the kill and the wait above add nothing.
    return std::chrono::duration<double>(*arrived - child.started()).count();
  };
  const Pairs pairs = interleavedPairs(
      world.shape(),
      [&] {
        return untilFirstRequest({world.tools().headless.string(), "--origin", origin, "--storage",
                                  origin, "--ca", world.trustFile().string(), "--applications",
                                  applications.string(), "--attempts", "1"});
      },
      [&] {
        return untilFirstRequest({"/usr/bin/curl", "--silent", "--cacert",
                                  world.trustFile().string(), "--output", "/dev/null",
                                  origin + "/api/desktop/install/v2/mac/x64"});
      },
      startupPairs);
  printRatio(world.shape(), "startup", pairs, 1.5);
}

}  // namespace corvane::bench
