// One 512 MiB download over loopback TLS to disk, by MacInstaller::downloadFile and by the curl
// tool, from the same server (a child process): the best of three runs each, the ratio, and how
// much this process's peak memory grew while downloadFile ran.
#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "foundation/process_runner.h"
#include "platform/url/session_configuration.h"
#include "tests/support/https/certificate_authority.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t fileBytes = 512LL * 1024 * 1024;
constexpr std::size_t serverBlock = 1024 * 1024;
constexpr int runs = 3;

long peakKibibytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void writeSample(const fs::path& path) {
  std::vector<unsigned char> block(serverBlock);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::ofstream out(path, std::ios::binary);
  for (std::int64_t written = 0; written < fileBytes; written += serverBlock) {
    for (auto& byte : block) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      byte = static_cast<unsigned char>(state >> 56);
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  }
  if (!out) {
    throw std::runtime_error("cannot write the sample file");
  }
}

// The server, in a child process so that its memory and threads stay out of the measurement.
// Returns its process id; writes its port into `port`.
pid_t startServer(const corvane::testing::ServerCredentials& credentials, const fs::path& file,
                  int& port) {
  int channel[2];
  if (::pipe(channel) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t child = ::fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    ::close(channel[0]);
    httplib::SSLServer server(credentials.certificate.c_str(), credentials.privateKey.c_str());
    server.set_tcp_nodelay(true);
    const std::string path = file.string();
    server.Get("/file", [path](const httplib::Request&, httplib::Response& response) {
      auto fd = std::make_shared<int>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      response.set_content_provider(
          static_cast<std::size_t>(fileBytes), "application/zip",
          [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::vector<char> block(std::min(length, serverBlock));
            const ssize_t got = ::pread(*fd, block.data(), block.size(), static_cast<off_t>(offset));
            return got > 0 && sink.write(block.data(), static_cast<std::size_t>(got));
          },
          [fd](bool) { ::close(*fd); });
    });
    const int bound = server.bind_to_any_port("127.0.0.1");
    if (::write(channel[1], &bound, sizeof bound) != sizeof bound) {
      ::_exit(1);
    }
    ::close(channel[1]);
    server.listen_after_bind();
    ::_exit(0);
  }
  ::close(channel[1]);
  if (::read(channel[0], &port, sizeof port) != sizeof port || port <= 0) {
    throw std::runtime_error("the server did not start");
  }
  ::close(channel[0]);
  return child;
}

double seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  try {
    ScratchFolder scratch;
    const fs::path sample = scratch.path() / "sample.zip";
    const fs::path target = scratch.path() / "download.zip";
    writeSample(sample);
    const corvane::testing::TestCertificateAuthority authority(scratch.path() / "tls");
    const auto credentials = authority.issueServerCertificate();
    int port = 0;
    const pid_t server = startServer(credentials, sample, port);

    const std::string address = "https://127.0.0.1:" + std::to_string(port) + "/file";
    const corvane::Url url = *corvane::Url::parse(address);
    auto configuration = corvane::platform::SessionConfiguration::ephemeral(authority.certificateFile());
    configuration.temporaryDirectory = scratch.path();

    double bestCurl = 1e300;
    double bestOurs = 1e300;
    long peakGrowth = 0;
    for (int run = 0; run < runs; ++run) {
      fs::remove(target);
      bestCurl = std::min(bestCurl, seconds([&] {
        corvane::runTool("/usr/bin/curl",
                         {"--silent", "--show-error", "--fail", "--cacert",
                          authority.certificateFile().string(), "--output", target.string(), address},
                         false);
      }));
      if (static_cast<std::int64_t>(fs::file_size(target)) != fileBytes) {
        throw std::runtime_error("curl fetched a file of the wrong size");
      }
      fs::remove(target);
      resetPeak();
      const long before = peakKibibytes();
      bestOurs = std::min(bestOurs, seconds([&] {
        corvane::MacInstaller::downloadFile(url, target, fileBytes, nullptr, configuration,
                                            [](const corvane::InstallerProgress&) {}, {});
      }));
      peakGrowth = std::max(peakGrowth, peakKibibytes() - before);
      if (static_cast<std::int64_t>(fs::file_size(target)) != fileBytes) {
        throw std::runtime_error("downloadFile fetched a file of the wrong size");
      }
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);

    const double mebibytes = static_cast<double>(fileBytes) / (1024 * 1024);
    std::printf("download of %.0f MiB over loopback TLS, best of %d\n", mebibytes, runs);
    std::printf("  curl          %7.3f s  %7.1f MiB/s\n", bestCurl, mebibytes / bestCurl);
    std::printf("  downloadFile  %7.3f s  %7.1f MiB/s\n", bestOurs, mebibytes / bestOurs);
    std::printf("  ratio downloadFile / curl: %.2f (target at most 0.75)\n", bestOurs / bestCurl);
    std::printf("  peak memory growth during downloadFile: %ld KiB\n", peakGrowth);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "download benchmark: %s\n", error.what());
    return 1;
  }
}
