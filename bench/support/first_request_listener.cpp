/*
 * Accepts one connection per wait and notes when its first bytes arrive, without ever replying. A
 * timeout, a failed accept and a client that closes without sending all give an empty result.
 */
#include "bench/support/first_request_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/support/loopback.h"

namespace corvane::bench {
namespace {

// Clamped at zero because poll takes a negative timeout as waiting without end.
int remaining(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

FirstRequestListener::FirstRequestListener() {
  const Listener listener = listenOnLoopback();
  listener_ = listener.fd;
  port_ = listener.port;
}

FirstRequestListener::~FirstRequestListener() {
  ::close(listener_);
}

std::optional<Clock::time_point> FirstRequestListener::awaitFirstBytes(
    std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  pollfd waiting{listener_, POLLIN, 0};
  if (::poll(&waiting, 1, remaining(deadline)) <= 0) {
    return std::nullopt;
  }
  const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) {
    return std::nullopt;
  }
  std::optional<Clock::time_point> arrived;
  pollfd reading{client, POLLIN, 0};
  char byte[512];
  // Both polls share one deadline: with a limit of 10 s, a connection after 4 s leaves 6 s for its
  // bytes.
  if (::poll(&reading, 1, remaining(deadline)) > 0 && ::recv(client, byte, sizeof byte, 0) > 0) {
    arrived = Clock::now();
  }
  ::close(client);
  return arrived;
}

}  // namespace corvane::bench
