/*
 * Starts weston as a child process and waits until its socket appears in a freshly made runtime
 * folder. A failed step leaves its reason in problem_ and returns instead of throwing, so callers
 * check isRunning() before they use the folder. The destructor ends weston first and then deletes
 * the folder, whichever step the constructor reached.
 */
#include "tests/support/process/headless_compositor.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/temporary_directory.h"

namespace corvane::testing {

namespace fs = std::filesystem;

HeadlessCompositor::HeadlessCompositor(const fs::path& parent) {
  if (!fs::exists(westonPath)) {
    problem_ = std::string(westonPath) + " is not installed (Debian package weston)";
    return;
  }
  std::string folder = (parent / "corvane-wayland-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    problem_ = "cannot make a runtime folder in " + parent.string();
    return;
  }
  runtime_ = folder;  // mkdtemp makes it 0700, as Wayland clients require
  const fs::path log = runtime_ / "weston.log";
  ProgramLaunch launch;
  launch.command = {westonPath,
                    "--backend=headless-backend.so",
                    "--socket=" + std::string(socketName),
                    "--no-config",
                    "--idle-time=0",
                    "--log=" + log.string()};
  // This is the whole environment, so no display or runtime folder of the test's own session
  // reaches weston.
  launch.environment = std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_.string(),
                                                "PATH=/usr/bin:/bin", "HOME=" + runtime_.string()};
  launch.outputFile = runtime_ / "weston.out";
  weston_.emplace(launch);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The socket file is the sign of readiness. Checking the process on each turn reports an early
  // exit at once rather than after 30 seconds.
  while (!fs::exists(runtime_ / socketName)) {
    if (const auto status = weston_->poll()) {
      problem_ = "weston ended at once (status " + std::to_string(*status) +
                 "): " + readFile(runtime_ / "weston.out") + (fs::exists(log) ? readFile(log) : "");
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      problem_ = "weston made no socket within 30 s: " + readFile(log);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

HeadlessCompositor::~HeadlessCompositor() {
  // SIGTERM gives weston ten seconds to exit before finish() kills it.
  if (weston_) {
    weston_->signal(SIGTERM);
    weston_->finish(std::chrono::seconds(10));
    weston_.reset();
  }
  if (!runtime_.empty()) {
    std::error_code ignored;  // what cannot be removed stays where it was made
    fs::remove_all(runtime_, ignored);
  }
}

}  // namespace corvane::testing
