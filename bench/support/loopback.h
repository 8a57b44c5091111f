// Loopback sockets for the benchmark's servers: a listener on a free port of 127.0.0.1, and the
// wait until a server accepts connections.
#pragma once

#include <chrono>
#include <cstdint>

namespace corvane::bench {

// A listening socket on 127.0.0.1 with a port the system chose; closed by its owner.
struct Listener {
  int fd = -1;
  int port = 0;
};
Listener listenOnLoopback();
// The same on another IPv4 address of this network namespace (host byte order).
Listener listenOn(std::uint32_t address);

// A port that was free a moment ago, for a server that binds it itself.
int freeLoopbackPort();

// Waits until 127.0.0.1:`port` accepts a connection; throws after `limit`.
void waitForServer(int port, std::chrono::milliseconds limit);

// A connected socket to 127.0.0.1:`port`, or -1.
int connectToLoopback(int port);
// A connected socket to `address` (host byte order):`port`, or -1.
int connectTo(std::uint32_t address, int port);

}  // namespace corvane::bench
