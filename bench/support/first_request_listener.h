// A listener on 127.0.0.1 that notes when the first bytes of a client's first connection arrive
// (the start of its first request: the TLS client hello) and then closes the connection.
#pragma once

#include <chrono>
#include <optional>

#include "bench/support/child_process.h"

namespace corvane::bench {

class FirstRequestListener {
 public:
  FirstRequestListener();
  ~FirstRequestListener();
  FirstRequestListener(const FirstRequestListener&) = delete;
  FirstRequestListener& operator=(const FirstRequestListener&) = delete;

  int port() const { return port_; }
  // Waits for the next connection's first bytes, at most `limit`; their time of arrival.
  std::optional<Clock::time_point> awaitFirstBytes(std::chrono::milliseconds limit);

 private:
  int listener_ = -1;
  int port_ = 0;
};

}  // namespace corvane::bench
