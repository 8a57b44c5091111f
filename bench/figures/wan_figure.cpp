// The download across an emulated wide-area link: the benchmark's own network namespace and one
// more, joined by two VDE hubs on tap devices and a wirefilter between them that delays every
// packet and drops some. nginx stays on 127.0.0.1 of the benchmark's namespace; a relay on the
// link's near address forwards to it, and a relay on the far namespace's 127.0.0.1 forwards over
// the link, so that the server's certificate for 127.0.0.1 still holds. The addresses exist only
// inside these namespaces, and everything is removed on every way out.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures/figures.h"
#include "bench/support/child_process.h"
#include "bench/support/figure_line.h"
#include "bench/support/relay.h"
#include "download/payload_download.h"
#include "foundation/settings.h"
#include "platform/url/session_configuration.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;

constexpr const char* nearTap = "cvbwan0";
constexpr const char* farTap = "cvbwan1";
constexpr std::uint32_t nearAddress = (10u << 24) | (231u << 16) | 1u;  // 10.231.0.1
constexpr const char* nearText = "10.231.0.1";
constexpr const char* farText = "10.231.0.2";
// Each pair takes tens of seconds on a long path, and the loss makes pairs differ: five pairs.
constexpr int wanPairs = 5;

void run(const std::vector<std::string>& argv) {
  runToEnd(argv);
}

// Why the link cannot be made here, or nothing.
std::string missingPrerequisite() {
  if (::geteuid() != 0) {
    return "it needs root (network namespaces, tap devices)";
  }
  for (const char* program : {"/usr/bin/vde_switch", "/usr/bin/wirefilter", "/usr/sbin/ip"}) {
    if (::access(program, X_OK) != 0) {
      return std::string("it needs ") + program + " (vde2, iproute2)";
    }
  }
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) {
    return "it needs /dev/net/tun";
  }
  return {};
}

// The far namespace's name. /run/netns is the machine's, and another benchmark (a test suite's
// smoke run, say) may have its link up at the same time: the name is that of the run's scratch
// folder (made by mkdtemp), which holds `state` (SCRATCH/work/NAME).
std::string farNamespaceName(const fs::path& state) {
  return state.parent_path().parent_path().filename().string() + "-wan";
}

// Runs `work` on a thread that has entered the far namespace `name`; threads and sockets it makes
// are there too.
void inFarNamespace(const std::string& name, const std::function<void()>& work) {
  std::exception_ptr failure;
  std::thread thread([&] {
    try {
      const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        if (fd >= 0) {
          ::close(fd);
        }
        throw std::runtime_error("cannot enter the namespace " + name);
      }
      ::close(fd);
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  thread.join();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

pid_t pidIn(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// The link, up from construction to destruction.
class WanLink {
 public:
  WanLink(const fs::path& state, int delayMilliseconds, double lossPercent,
          std::optional<long> bytesPerSecond)
      : state_(state), name_(farNamespaceName(state)) {
    try {
      run({"/usr/sbin/ip", "netns", "add", name_});
      made_ = true;
      runInFar({"/usr/sbin/ip", "link", "set", "lo", "up"});
      run({"/usr/bin/vde_switch", "--daemon", "--hub", "--tap", nearTap, "--sock",
           (state_ / "near").string(), "--pidfile", (state_ / "near.pid").string()});
      runInFar({"/usr/bin/vde_switch", "--daemon", "--hub", "--tap", farTap, "--sock",
                (state_ / "far").string(), "--pidfile", (state_ / "far.pid").string()});
      // The delay applies to both directions: the round trip is twice it.
      std::vector<std::string> filter = {
          "/usr/bin/wirefilter",
          "--daemon",
          "--pidfile",
          (state_ / "wirefilter.pid").string(),
          "-v",
          (state_ / "near").string() + ":" + (state_ / "far").string(),
          "-d",
          std::to_string(delayMilliseconds),
          "-l",
          std::to_string(lossPercent)};
      if (bytesPerSecond) {
        filter.insert(filter.end(), {"-b", std::to_string(*bytesPerSecond)});
      }
      run(filter);
      run({"/usr/sbin/ip", "addr", "add", std::string(nearText) + "/24", "dev", nearTap});
      run({"/usr/sbin/ip", "link", "set", nearTap, "up"});
      runInFar({"/usr/sbin/ip", "addr", "add", std::string(farText) + "/24", "dev", farTap});
      runInFar({"/usr/sbin/ip", "link", "set", farTap, "up"});
      // Both ends up before the first connection.
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } catch (...) {
      tearDown();
      throw;
    }
  }
  ~WanLink() { tearDown(); }
  WanLink(const WanLink&) = delete;
  WanLink& operator=(const WanLink&) = delete;

  const std::string& farNamespace() const { return name_; }

 private:
  void runInFar(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", name_});
    runToEnd(argv);
  }

  void tearDown() noexcept {
    for (const char* pidFile : {"wirefilter.pid", "near.pid", "far.pid"}) {
      if (const pid_t pid = pidIn(state_ / pidFile); pid > 0) {
        ::kill(pid, SIGTERM);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (made_) {
      try {
        run({"/usr/sbin/ip", "netns", "del", name_});
      } catch (...) {
      }
      made_ = false;
    }
  }

  fs::path state_;
  std::string name_;
  bool made_ = false;
};

// One condition: ours against curl -o across a link made for it.
void measure(BenchWorld& world, const char* name, int delayMilliseconds, double lossPercent,
             std::optional<long> bytesPerSecond, double target) {
  const PublishedTree& release = world.release(ReleaseSize::mebibytes128);
  const int nginxPort = std::stoi(release.storage.substr(release.storage.rfind(':') + 1));
  const fs::path state = world.freshFolder(std::string("wan-") + name);
  WanLink link(state, delayMilliseconds, lossPercent, bytesPerSecond);
  // The near relay in this namespace, the far one in the other.
  Relay nearRelay(nginxPort, nearAddress, 0x7f000001);
  std::unique_ptr<Relay> farRelay;
  inFarNamespace(link.farNamespace(), [&] {
    farRelay = std::make_unique<Relay>(nearRelay.port(), 0x7f000001, nearAddress);
  });
  const std::string address =
      "https://127.0.0.1:" + std::to_string(farRelay->port()) + release.archivePath;
  const Url url = *Url::parse(address);
  const auto targetFile = world.freshFolder(std::string("wan-download-") + name) / "Corvane.zip";
  auto configuration = platform::SessionConfiguration::ephemeral(world.trustFile());
  configuration.temporaryDirectory = targetFile.parent_path();
  const Settings settings = buildSettings();
  configuration.downloadConnections = settings.downloadConnections;
  configuration.parallelDownloadMinimumBytes = settings.parallelDownloadMinimumBytes;
  auto checkSize = [&](const char* who) {
    if (static_cast<std::int64_t>(fs::file_size(targetFile)) != release.archiveBytes) {
      throw std::runtime_error(std::string(who) + " fetched a file of the wrong size");
    }
    fs::remove(targetFile);
  };
  const Pairs pairs = interleavedPairs(
      world.shape(),
      [&] {
        double seconds = 0;
        inFarNamespace(link.farNamespace(), [&] {
          const auto start = Clock::now();
          downloadFile(url, targetFile, release.archiveBytes, nullptr, configuration,
                       [](const InstallerProgress&) {}, {});
          seconds = std::chrono::duration<double>(Clock::now() - start).count();
        });
        checkSize("downloadFile");
        return seconds;
      },
      [&] {
        const double seconds =
            runToEnd({"/usr/sbin/ip", "netns", "exec", link.farNamespace(), "/usr/bin/curl",
                      "--silent", "--show-error", "--fail", "--cacert", world.trustFile().string(),
                      "--output", targetFile.string(), address});
        checkSize("curl");
        return seconds;
      },
      wanPairs);
  printRatio(world.shape(), name, pairs, target);
  inFarNamespace(link.farNamespace(), [&] { farRelay.reset(); });
}

}  // namespace

void wanFigure(BenchWorld& world) {
  if (const std::string missing = missingPrerequisite(); !missing.empty()) {
    printNote("download-wan, download-wan-capped: skipped, " + missing);
    return;
  }
  measure(world, "download-wan", 75, 0.5, std::nullopt, 0.40);
  measure(world, "download-wan-capped", 25, 0.0, 12'500'000L, 1.05);
  printNote("download-wan: an archive of " +
            std::to_string(world.release(ReleaseSize::mebibytes128).archiveBytes) + " bytes, " +
            std::to_string(world.shape().measured(wanPairs)) +
            " pairs; RTT 150 ms and 0.5 % loss each way, no cap; capped: RTT 50 ms, "
            "100 Mbit/s, no loss");
}

}  // namespace corvane::bench
