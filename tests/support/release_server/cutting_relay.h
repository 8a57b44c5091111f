// A TCP pass-through on a free loopback port in front of a server: it relays the bytes of each
// connection both ways unchanged (TLS goes end to end) and, once armed, closes the one connection
// that first carries more than the given number of bytes towards the client. Every other
// connection passes untouched. Stops its threads and closes every socket when it goes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/unique_fd.h"

namespace corvane::testing {

class CuttingRelay {
 public:
  // `onCut` runs on the relay's thread right after the cut, before the client can reconnect
  // through the relay (its next connection waits until `onCut` has returned).
  explicit CuttingRelay(std::uint16_t serverPort, std::function<void()> onCut = {});
  ~CuttingRelay();
  CuttingRelay(const CuttingRelay&) = delete;
  CuttingRelay& operator=(const CuttingRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:PORT"
  std::string origin() const;
  // Arms the one cut: after `bytes` towards the client on one connection.
  void cutAfter(std::size_t bytes) { cutAfterBytes_.store(bytes); }
  bool hasCut() const { return cut_.load(); }

 private:
  void acceptConnections();
  void relay(platform::UniqueFd client);

  const std::uint16_t serverPort_;
  std::atomic<std::size_t> cutAfterBytes_{std::numeric_limits<std::size_t>::max()};
  const std::function<void()> onCut_;
  platform::UniqueFd listener_;
  platform::UniqueFd wake_;  // an eventfd that ends every thread's wait
  std::uint16_t port_ = 0;
  std::atomic<bool> cut_{false};
  std::mutex cutting_;  // held while a cut and its onCut run, and by each new connection
  std::mutex threadsMutex_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace corvane::testing
