// Loopback sockets for the benchmark's servers: a listener on a free port of 127.0.0.1, and the
// wait until a server accepts connections.
#pragma once

#include <chrono>

namespace corvane::bench {

// A listening socket on 127.0.0.1 with a port the system chose; closed by its owner.
struct Listener {
  int fd = -1;
  int port = 0;
};
Listener listenOnLoopback();

// A port that was free a moment ago, for a server that binds it itself.
int freeLoopbackPort();

// Waits until 127.0.0.1:`port` accepts a connection; throws after `limit`.
void waitForServer(int port, std::chrono::milliseconds limit);

// A connected socket to 127.0.0.1:`port`, or -1.
int connectToLoopback(int port);

}  // namespace corvane::bench
