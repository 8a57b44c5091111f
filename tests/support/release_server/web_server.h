// The static web servers publishers serve releases from, each as Debian ships it (its own ETag,
// Last-Modified and range handling, nothing added) with the release tool's site configuration
// for it (corvane-release nginx-site, apache-site, lighttpd-site), serving a release tree over
// TLS on a free
// loopback port as the test's own child process, with its configuration, logs and run-time files
// in a private folder. The manifest endpoint answers as application/json. Stopped and reaped when
// the object goes, so no server outlives its test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/https/certificate_authority.h"
#include "tests/support/process/spawned_program.h"
#include "tests/support/release_server/release_server.h"
#include "tests/support/temporary_directory.h"

namespace corvane::testing {

enum class WebServerKind { nginx, apache, lighttpd };

std::string_view nameOf(WebServerKind kind);
// For GoogleTest's messages.
void PrintTo(WebServerKind kind, std::ostream* out);

// One request as nginx's connection log has it: the serial number of the TCP connection that
// carried it (the same for every request on one connection, HTTP/2 streams included) and the
// protocol it was asked over ("HTTP/1.1", "HTTP/2.0").
struct ConnectionRequest {
  std::string connection;
  std::string protocol;
  std::string uri;
  std::string range;  // the Range header, empty when absent
};

class WebServer {
 public:
  // Serves `root` on 127.0.0.1 with the credentials (the certificate must name 127.0.0.1).
  // Started as root, nginx's workers, Apache and lighttpd serve as www-data: the tree must be
  // readable by everyone (see makeReadableByServers). Returns once the server accepts connections;
  // throws std::runtime_error with the server's error log when it does not start.
  WebServer(WebServerKind kind, const std::filesystem::path& root,
            const ServerCredentials& credentials);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  WebServerKind kind() const { return kind_; }
  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:PORT"
  std::string origin() const;
  pid_t processIdentifier() const { return program_ ? program_->pid() : -1; }

  // The requests served so far, in order (METHOD URI STATUS BYTES "RANGE" "IF_RANGE").
  std::vector<ServedRequest> requests() const;
  std::string errorLog() const;
  // The requests served so far with their connections, in order; nginx only (std::logic_error
  // for another server).
  std::vector<ConnectionRequest> connectionLog() const;

 private:
  // One try on port_: false when the port was taken meanwhile.
  bool start();
  void stop();
  void writeConfiguration() const;
  std::vector<std::string> command() const;
  std::filesystem::path accessLog() const;
  std::filesystem::path errorLogFile() const;

  const WebServerKind kind_;
  TemporaryDirectory state_;
  std::filesystem::path root_;
  ServerCredentials credentials_;
  std::uint16_t port_ = 0;
  std::optional<SpawnedProgram> program_;
};

// Opens `folder` and everything below it to reading by every user, and lets every user pass
// through each folder above it: servers that drop to www-data read the tree and the
// certificates as that user.
void makeReadableByServers(const std::filesystem::path& folder);

}  // namespace corvane::testing
