// One 512 MiB download over loopback TLS to disk, by MacInstaller::downloadFile and by the curl
// tool, from the same server (a child process): the best of three runs each, the ratio, and how
// much this process's peak memory grew while downloadFile ran.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

#include "bench/support/peak_memory.h"
#include "bench/support/scratch_folder.h"
#include "engine/installer.h"
#include "platform/process/process_runner.h"
#include "platform/url/session_configuration.h"
#include "tests/support/https/certificate_authority.h"
#include "download/payload_download.h"

namespace {

namespace fs = std::filesystem;
using corvane::bench::peakKibibytes;
using corvane::bench::resetPeak;
using corvane::bench::ScratchFolder;
using Clock = std::chrono::steady_clock;

// Has to stay a multiple of serverBlock, since writeSample writes whole blocks: 512 of them here.
// Both size checks in main compare against this number.
constexpr std::int64_t fileBytes = 512LL * 1024 * 1024;
constexpr std::size_t serverBlock = 1024 * 1024;
constexpr int runs = 3;

void writeSample(const fs::path& path) {
  std::vector<unsigned char> block(serverBlock);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::ofstream out(path, std::ios::binary);
  for (std::int64_t written = 0; written < fileBytes; written += serverBlock) {
    for (auto& byte : block) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      // Takes the top 8 of the 64 bits, because the low bits of such a generator repeat after
      // short periods.
      byte = static_cast<unsigned char>(state >> 56);
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(block.size()));
  }
  // Stream errors stick, so this one test still sees a failed open or a failed write from an
  // earlier pass.
  if (!out) {
    throw std::runtime_error("cannot write the sample file");
  }
}

// Unique ownership of the OpenSSL objects and descriptors of the server.
struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct ConnectionFree {
  void operator()(SSL* connection) const { SSL_free(connection); }
};
// Closes its descriptor at the end of the scope. A negative value, as a failed open or accept
// returns, is held but not closed, so callers test get() after construction. Copying is deleted
// because two owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Serves `file` to one client after another: the file is mapped once, and the TLS records go out
// through a 256 KiB buffer, so that the server spends less per byte than either client and the
// clients' own costs decide the times.
[[noreturn]] void serve(const corvane::testing::ServerCredentials& credentials,
                        const fs::path& file, int listener) {
  // Runs only in the forked child. Setup failures leave through _exit, which skips the exit
  // handlers and the stdio buffers that fork copied from the parent.
  std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_server_method()));
  if (!context ||
      SSL_CTX_use_certificate_chain_file(context.get(), credentials.certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), credentials.privateKey.c_str(),
                                  SSL_FILETYPE_PEM) != 1) {
    ::_exit(2);
  }
  const Descriptor content(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (content.get() < 0 || ::fstat(content.get(), &status) != 0) {
    ::_exit(2);
  }
  const std::size_t size = static_cast<std::size_t>(status.st_size);
  // MAP_POPULATE reads the pages in up front, so the first client served does not pay for the page
  // faults.
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, content.get(), 0);
  if (mapping == MAP_FAILED) {
    ::_exit(2);
  }
  const char* bytes = static_cast<const char*>(mapping);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                           std::to_string(size) + "\r\nConnection: close\r\n\r\n";
  // One connection carries one response, as the Connection header announces. A failed accept or
  // handshake drops that client and the loop goes on to the next; the server ends only when main
  // kills it.
  for (;;) {
    const Descriptor client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0) {
      continue;
    }
    const int one = 1;
    ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Declared after the client descriptor, so the TLS connection is freed before the socket is
    // closed. BIO_NOCLOSE leaves that closing to the descriptor.
    std::unique_ptr<SSL, ConnectionFree> connection(SSL_new(context.get()));
    BIO* socket = BIO_new_socket(client.get(), BIO_NOCLOSE);
    BIO* buffered = BIO_new(BIO_f_buffer());
    BIO_set_write_buffer_size(buffered, 256 * 1024);
    BIO_push(buffered, socket);
    // The socket BIO is used twice, directly for reading and below the buffer for writing, and
    // SSL_free releases it once on each path. Without the extra reference the second release would
    // hit freed memory.
    BIO_up_ref(socket);
    SSL_set_bio(connection.get(), socket, buffered);  // the connection owns both now
    if (SSL_accept(connection.get()) != 1) {
      continue;
    }
    std::string request;
    char piece[4096];
    // Reads up to the blank line that ends the request headers. The request is not interpreted:
    // whatever path is asked for, the answer is the file.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int got = SSL_read(connection.get(), piece, sizeof piece);
      if (got <= 0) {
        break;
      }
      request.append(piece, static_cast<std::size_t>(got));
    }
    bool ok = SSL_write(connection.get(), head.data(), static_cast<int>(head.size())) > 0;
    for (std::size_t offset = 0; ok && offset < size;) {
      // Blocks keep the length well within the int that SSL_write takes. On this blocking socket a
      // successful call has taken the whole block, so the offset can advance by the full length.
      const std::size_t length = std::min(serverBlock, size - offset);
      ok = SSL_write(connection.get(), bytes + offset, static_cast<int>(length)) > 0;
      offset += length;
    }
    // Up to 256 KiB can still sit in the buffer, and the client would wait for it. SSL_shutdown
    // then puts its closing alert into the same buffer, which is why a second flush follows.
    BIO_flush(buffered);
    SSL_shutdown(connection.get());
    BIO_flush(buffered);
  }
}

// Starts the server in a child process, so that its memory and CPU stay out of the measurement.
// Returns its process id; writes its port into `port`.
pid_t startServer(const corvane::testing::ServerCredentials& credentials, const fs::path& file,
                  int& port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is left at 0, so the system picks a free one, and getsockname reads it back. The
  // socket listens before the fork, so a client may connect at once: the connection waits in the
  // queue until the child accepts it.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the server cannot listen");
  }
  port = ntohs(address.sin_port);
  const pid_t child = ::fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  // serve never returns, so only the parent gets past this branch. The parent then closes its own
  // copy of the listener; the child's stays open.
  if (child == 0) {
    serve(credentials, file, listener);
  }
  ::close(listener);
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
    // The sample and the credentials must be complete before startServer, because the child loads
    // the certificate and maps the file, with the size it has then, once at its start.
    writeSample(sample);
    const corvane::testing::TestCertificateAuthority authority(scratch.path() / "tls");
    const auto credentials = authority.issueServerCertificate();
    int port = 0;
    const pid_t server = startServer(credentials, sample, port);

    const std::string address = "https://127.0.0.1:" + std::to_string(port) + "/file";
    const corvane::Url url = *corvane::Url::parse(address);
    // The session gets the same authority file as curl does through --cacert, so both clients
    // check the server against the same root.
    auto configuration =
        corvane::platform::SessionConfiguration::ephemeral(authority.certificateFile());
    configuration.temporaryDirectory = scratch.path();

    double bestCurl = 1e300;
    double bestOurs = 1e300;
    long peakGrowth = 0;
    // The two clients take turns within each round, so a slow spell of the machine is less likely
    // to fall on only one of them.
    for (int run = 0; run < runs; ++run) {
      // Removed before each client runs, so neither overwrites an old file and the size check
      // cannot pass on a leftover of the other.
      fs::remove(target);
      bestCurl = std::min(bestCurl, seconds([&] {
                            corvane::platform::runTool("/usr/bin/curl",
                                             {"--silent", "--show-error", "--fail", "--cacert",
                                              authority.certificateFile().string(), "--output",
                                              target.string(), address},
                                             false);
                          }));
      // file_size throws when the file is missing, so that case also ends in the handler below.
      if (static_cast<std::int64_t>(fs::file_size(target)) != fileBytes) {
        throw std::runtime_error("curl fetched a file of the wrong size");
      }
      fs::remove(target);
      // A peak only rises until it is reset, so without this an earlier round could mask the
      // growth of the present one.
      resetPeak();
      const long before = peakKibibytes();
      bestOurs = std::min(bestOurs, seconds([&] {
                            corvane::downloadFile(
                                url, target, fileBytes, nullptr, configuration,
                                [](const corvane::InstallerProgress&) {}, {});
                          }));
      // Memory keeps the worst of the rounds, while the times keep the best.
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
    // Below 1 means downloadFile was faster: 0.6 s against 0.8 s gives 0.75, just on the target.
    // The ratio is only printed; missing the target does not change the exit code.
    std::printf("  ratio downloadFile / curl: %.2f (target at most 0.75)\n", bestOurs / bestCurl);
    std::printf("  peak memory growth during downloadFile: %ld KiB\n", peakGrowth);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "download benchmark: %s\n", error.what());
    return 1;
  }
}
