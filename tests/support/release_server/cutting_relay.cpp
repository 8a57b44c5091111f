/*
 * Gives each accepted connection a thread that opens its own connection to the server and copies
 * bytes until an end closes, the cut falls or wake_ turns readable. The threads share the limit
 * and cut_ as atomics, and cutting_ holds new connections back during a cut. Shutdown signals
 * wake_ first, then joins the acceptor, then the relay threads.
 */
#include "tests/support/release_server/cutting_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace corvane::testing {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Writes all of `size` bytes; false when the peer has gone.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE and could end the whole
    // test process.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

CuttingRelay::CuttingRelay(std::uint16_t serverPort, std::function<void()> onCut)
    : serverPort_(serverPort), onCut_(std::move(onCut)) {
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  wake_.reset(::eventfd(0, EFD_CLOEXEC));
  if (!listener_ || !wake_) {
    throw std::system_error(errno, std::generic_category(), "relay socket");
  }
  // Port 0 lets the kernel choose; getsockname then overwrites the address with the port it took.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 16) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::system_error(errno, std::generic_category(), "relay listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, since the thread uses both descriptors at once and a throw above must leave no
  // thread unjoined.
  acceptor_ = std::thread([this] { acceptConnections(); });
}

CuttingRelay::~CuttingRelay() {
  const std::uint64_t one = 1;
  // Nobody reads the eventfd, so this one write keeps it readable for every thread that polls it,
  // now or later.
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  // Once the acceptor has ended, threads_ can no longer grow while the loop below joins it.
  acceptor_.join();
  std::lock_guard lock(threadsMutex_);
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

std::string CuttingRelay::origin() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

void CuttingRelay::acceptConnections() {
  for (;;) {
    pollfd waits[] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (waits[1].revents != 0) {
      return;
    }
    platform::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) {
      continue;
    }
    std::lock_guard lock(threadsMutex_);
    // The thread's own UniqueFd takes the descriptor over. Finished threads stay in threads_ until
    // the destructor joins them.
    threads_.emplace_back([this, fd = client.release()] { relay(platform::UniqueFd(fd)); });
  }
}

void CuttingRelay::relay(platform::UniqueFd client) {
  {
    // A connection made while a cut is being handled waits for it to end.
    std::lock_guard wait(cutting_);
  }
  platform::UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(serverPort_);
  if (!server ||
      ::connect(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return;
  }
  std::size_t towardsClient = 0;
  char buffer[16384];
  for (;;) {
    pollfd waits[] = {
        {client.get(), POLLIN, 0}, {server.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(waits, 3, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (waits[2].revents != 0) {
      return;
    }
    for (int side = 0; side < 2; ++side) {
      // A hang-up or error also sets revents; recv then reports it and the relay ends.
      if (waits[side].revents == 0) {
        continue;
      }
      const int from = side == 0 ? client.get() : server.get();
      const int to = side == 0 ? server.get() : client.get();
      const ssize_t received = ::recv(from, buffer, sizeof buffer, 0);
      if (received <= 0) {
        return;  // either end closed: so does the relay (both sockets go with this frame)
      }
      std::size_t size = static_cast<std::size_t>(received);
      const std::size_t limit = cutAfterBytes_.load();
      if (side == 1 && !cut_.load()) {
        // Armed with 1000 and 900 bytes already passed, a read of 300 makes 1200, so only 100 more
        // go out. A total of exactly 1000 does not cut.
        if (towardsClient + size > limit) {
          std::lock_guard cutting(cutting_);
          // Two connections can pass the limit together: the second waits for the lock, finds cut_
          // set and relays on untouched.
          if (!cut_.exchange(true)) {
            // Exactly the first cutAfterBytes_ bytes reach the client, then the connection ends.
            sendAll(to, buffer, limit - towardsClient);
            client.reset();
            server.reset();
            if (onCut_) {
              // Runs with cutting_ still held, so onCut_ must not wait for data over a new
              // connection through this relay.
              onCut_();
            }
            return;
          }
        }
        towardsClient += size;
      }
      if (!sendAll(to, buffer, size)) {
        return;
      }
    }
  }
}

}  // namespace corvane::testing
