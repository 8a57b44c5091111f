// A TCP relay on 127.0.0.1 in front of a server, passing TLS through untouched, that can cut or
// stall one connection after a given number of the server's bytes: a network failure half-way
// through a download, or a server that stops sending, as seen by the client.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvane::bench {

class Relay {
 public:
  explicit Relay(int upstreamPort);
  // Listens on `listenAddress` and forwards to `upstreamAddress`:`upstreamPort` (IPv4, host
  // byte order), in the network namespace of the thread that makes it.
  Relay(int upstreamPort, std::uint32_t listenAddress, std::uint32_t upstreamAddress);
  // Ends every connection and joins the threads.
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int port() const { return port_; }
  // The next connection forwards `bytes` of the server's bytes, then both sides are closed.
  void cutNextAfter(std::int64_t bytes);
  // The next connection forwards `bytes` of the server's bytes and then nothing more, open.
  void stallNextAfter(std::int64_t bytes);
  // The stalling connection has reached its limit.
  bool stalled() const { return stalled_.load(); }

 private:
  struct Plan {
    enum class Kind { pass, cut, stall } kind = Kind::pass;
    std::int64_t limit = 0;
  };
  void acceptConnections();
  void forward(int client, Plan plan);

  int upstreamPort_;
  std::uint32_t upstreamAddress_ = 0x7f000001;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};  // written once to end every poll
  std::atomic<bool> stalled_{false};
  std::mutex mutex_;  // guards the fields below
  std::optional<Plan> next_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;  // last: started once the rest is ready
};

}  // namespace corvane::bench
