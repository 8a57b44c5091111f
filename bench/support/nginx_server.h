// nginx serving a release tree over TLS on 127.0.0.1 as a production server runs it: the server
// block that `corvane-release nginx-site` prints, inside a main configuration like Debian's
// nginx.conf (a master process and its workers), with every path in the server's own folder.
// Stopped when the object goes.
#pragma once

#include <filesystem>
#include <memory>

#include "bench/support/child_process.h"

namespace corvane::bench {

// Debian's nginx.conf says `worker_processes auto` (one per processor); four are what a server
// of the release service's size runs, and four loopback connections are all a download opens.
inline constexpr int nginxWorkers = 4;

class NginxServer {
 public:
  // Throws std::runtime_error when it does not come up within 10 seconds.
  NginxServer(const std::filesystem::path& releaseTool, const std::filesystem::path& root,
              const std::filesystem::path& certificate, const std::filesystem::path& key,
              const std::filesystem::path& state, int port);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int port() const { return port_; }
  // One line per request: method, path, status, bytes sent, Range, If-Range.
  std::filesystem::path accessLog() const { return state_ / "access.log"; }

 private:
  std::filesystem::path state_;
  int port_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace corvane::bench
