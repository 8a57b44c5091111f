/*
 * Passes bytes between clients and one upstream server, with an acceptor thread and a further
 * thread for each connection. A plan set by cutNextAfter or stallNextAfter waits in next_ until
 * the acceptor hands it to the next connection, which counts the server's bytes against it. The
 * mutex covers that hand-over and the list of threads. The wake pipe is part of each poll, so one
 * write to it ends the threads when the relay is destroyed.
 */
#include "bench/support/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "bench/support/loopback.h"

namespace corvane::bench {
namespace {

// A send may take only part of the data, so this goes on until the rest is gone. MSG_NOSIGNAL
// turns a closed peer into a false result; without it SIGPIPE could end the whole benchmark.
bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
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

Relay::Relay(int upstreamPort) : Relay(upstreamPort, 0x7f000001, 0x7f000001) {}

Relay::Relay(int upstreamPort, std::uint32_t listenAddress, std::uint32_t upstreamAddress)
    : upstreamPort_(upstreamPort), upstreamAddress_(upstreamAddress) {
  const Listener listener = listenOn(listenAddress);
  listener_ = listener.fd;
  port_ = listener.port;
  // A constructor that throws gets no destructor call, so the listener has to be closed here by
  // hand.
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(listener_);
    throw std::runtime_error("pipe failed");
  }
  acceptor_ = std::thread([this] { acceptConnections(); });
}

Relay::~Relay() {
  const char byte = 0;
  // The byte is never read, so the pipe stays readable and a single write wakes the acceptor and
  // the connections alike.
  [[maybe_unused]] const ssize_t written = ::write(wake_[1], &byte, 1);
  // The acceptor goes first: it is the thread that adds to connections_, so after this join the
  // list can be walked without the mutex.
  acceptor_.join();
  for (auto& connection : connections_) {
    connection.join();
  }
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void Relay::cutNextAfter(std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  // Replaces a plan that no connection has taken yet.
  next_ = Plan{Plan::Kind::cut, bytes};
}

void Relay::stallNextAfter(std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  // Cleared so that stalled() does not report an earlier stall as this one.
  stalled_ = false;
  next_ = Plan{Plan::Kind::stall, bytes};
}

void Relay::acceptConnections() {
  for (;;) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      continue;
    }
    // Looked at before the listener, so that shutdown wins over a client that is waiting to be
    // accepted.
    if (watched[1].revents != 0) {
      return;
    }
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      continue;
    }
    std::lock_guard lock(mutex_);
    // A plan serves one connection: it is taken and cleared under the lock, and later connections
    // pass everything until another is set.
    const Plan plan = next_.value_or(Plan{});
    next_.reset();
    connections_.emplace_back([this, client, plan] { forward(client, plan); });
  }
}

void Relay::forward(int client, Plan plan) {
  const int server = connectTo(upstreamAddress_, upstreamPort_);
  std::int64_t forwarded = 0;
  bool holding = false;  // stalled: the server's bytes are no longer read
  std::vector<char> buffer(256 * 1024);
  // Without an upstream connection the loop is skipped and the client is simply closed.
  while (server >= 0) {
    // poll ignores a descriptor of -1, so a stalled connection leaves the server's bytes unread
    // while the client's bytes, its hang-up and the wake pipe are still noticed.
    pollfd watched[3] = {
        {client, POLLIN, 0}, {holding ? -1 : server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(watched, 3, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (watched[2].revents != 0) {
      break;
    }
    if (watched[0].revents != 0) {
      const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
      if (got <= 0 || !sendAll(server, buffer.data(), static_cast<std::size_t>(got))) {
        break;
      }
    }
    if (watched[1].revents != 0) {
      std::size_t wanted = buffer.size();
      if (plan.kind != Plan::Kind::pass) {
        // Never reads past the limit, so the client gets exactly that many bytes. With a limit of
        // 300000 and the buffer of 262144, a full first read leaves at most 37856 for the next.
        wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(wanted), plan.limit - forwarded));
      }
      const ssize_t got = ::recv(server, buffer.data(), wanted, 0);
      if (got <= 0 || !sendAll(client, buffer.data(), static_cast<std::size_t>(got))) {
        break;
      }
      forwarded += got;
      if (plan.kind != Plan::Kind::pass && forwarded >= plan.limit) {
        if (plan.kind == Plan::Kind::cut) {
          break;
        }
        holding = true;
        // Set after the last allowed bytes were sent, so whoever sees stalled() knows they are
        // already on their way to the client.
        stalled_ = true;
      }
    }
  }
  if (server >= 0) {
    ::close(server);
  }
  ::close(client);
}

}  // namespace corvane::bench
