// A real release service for tests: Debian's nginx serving a release tree over TLS on a free
// loopback port, as the test's own child process. It is stopped and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/https/certificate_authority.h"
#include "tests/support/process/spawned_program.h"
#include "tests/support/temporary_directory.h"
#include "tools/release/served_tree_config.h"

namespace corvane::testing {

// One request as the server logged it.
struct ServedRequest {
  std::string method;
  std::string uri;
  int status = 0;
  std::int64_t bytesSent = 0;
  std::string range;    // the Range header, empty when absent
  std::string ifRange;  // the If-Range header, empty when absent
};

// The requests of an access log written as METHOD URI STATUS BYTES "RANGE" "IF_RANGE", one a
// line, with "-" for an absent header (the format every test server here logs in).
std::vector<ServedRequest> parseServedRequests(const std::string& logText);
// The requests one a line (METHOD URI STATUS BYTES [RANGE] [IF_RANGE]), for a failure message.
std::string describeServedRequests(const std::vector<ServedRequest>& requests);

// A port of 127.0.0.1 that was free a moment ago, for a server that binds it itself.
std::uint16_t freeLoopbackPort();
// Whether something listens on that port of 127.0.0.1 now.
bool acceptsLoopbackConnections(std::uint16_t port);

class ReleaseServer {
 public:
  // Serves `root` on 127.0.0.1 with the credentials (the certificate must name 127.0.0.1), on a
  // free port. Returns once the server accepts connections. Throws std::runtime_error with
  // nginx's error log when it does not start.
  ReleaseServer(const std::filesystem::path& root, const ServerCredentials& credentials);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:PORT": an origin and storage base URL for the tree.
  std::string origin() const;
  const std::filesystem::path& root() const { return tree_.root; }
  pid_t processIdentifier() const { return program_ ? program_->pid() : -1; }

  // The requests served so far, in order.
  std::vector<ServedRequest> requests() const;
  std::string errorLog() const;

 private:
  // One try on port_: false when the port was taken meanwhile.
  bool start();
  void stop();

  TemporaryDirectory state_;
  release_tool::ServedTree tree_;
  std::uint16_t port_ = 0;
  std::optional<SpawnedProgram> program_;
};

}  // namespace corvane::testing
