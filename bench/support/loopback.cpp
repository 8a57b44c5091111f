#include "bench/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace corvane::bench {
namespace {

// Takes host byte order and converts both fields to the network order that the socket calls
// expect.
sockaddr_in socketAddress(std::uint32_t host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(host);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

}  // namespace

Listener listenOnLoopback() {
  return listenOn(INADDR_LOOPBACK);
}

Listener listenOn(std::uint32_t host) {
  Listener listener;
  listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the system choose. getsockname below then overwrites this address with the port
  // that was bound, which is why it is read back after the calls.
  sockaddr_in address = socketAddress(host, 0);
  socklen_t length = sizeof address;
  if (listener.fd < 0 || ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener.fd, 16) != 0 ||
      ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener.fd >= 0) {
      ::close(listener.fd);
    }
    // The address is in host order, so the top byte comes first: 0x7f000001 prints as 127.0.0.1.
    throw std::runtime_error("cannot listen on " + std::to_string(host >> 24) + "." +
                             std::to_string((host >> 16) & 255) + "." +
                             std::to_string((host >> 8) & 255) + "." + std::to_string(host & 255));
  }
  listener.port = ntohs(address.sin_port);
  return listener;
}

int freeLoopbackPort() {
  const Listener listener = listenOnLoopback();
  ::close(listener.fd);
  return listener.port;
}

int connectToLoopback(int port) {
  return connectTo(INADDR_LOOPBACK, port);
}

int connectTo(std::uint32_t host, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = socketAddress(host, port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    // Turns off Nagle's algorithm, so small writes are not held back until earlier data is
    // acknowledged.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return -1;
}

// Tries to connect about every 20 ms and drops the connection that succeeds, so the server sees
// one that carries no data. A limit of zero throws without a try.
void waitForServer(int port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = connectToLoopback(port);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("nothing accepts connections on port " + std::to_string(port));
}

}  // namespace corvane::bench
