// Servers of PAC files for tests, on a free loopback port: one that serves a script over plain
// HTTP, as PAC files are served, and one that takes connections and never answers them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/files/unique_fd.h"

namespace httplib {
class Server;
}

namespace corvane::testing {

class PacServer {
 public:
  // Serves `script` at /proxy.pac until the object goes.
  explicit PacServer(std::string script);
  ~PacServer();
  PacServer(const PacServer&) = delete;
  PacServer& operator=(const PacServer&) = delete;

  // "http://127.0.0.1:PORT/proxy.pac"
  std::string address() const;
  int requests() const { return requests_.load(); }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
};

// A listening socket nobody accepts from: a client connects (the kernel queues it), sends its
// request and waits for an answer that never comes.
class SilentServer {
 public:
  SilentServer();
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT/proxy.pac"
  std::string address() const;

 private:
  platform::UniqueFd socket_;
  std::uint16_t port_ = 0;
};

// "function FindProxyForURL(url, host) { return \"RESULT\"; }"
std::string pacScriptReturning(const std::string& result);

}  // namespace corvane::testing
