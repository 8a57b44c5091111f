/*
 * Gives tests two loopback endpoints with the same form of address. PacServer runs httplib on a
 * thread of its own and counts each request for the script. SilentServer has no thread at all,
 * only a listening socket that lives as long as the object.
 */
#include "tests/support/desktop/pac_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace corvane::testing {

PacServer::PacServer(std::string script) : server_(std::make_unique<httplib::Server>()) {
  server_->Get("/proxy.pac", [this, script = std::move(script)](const httplib::Request&,
                                                                httplib::Response& response) {
    requests_.fetch_add(1);
    response.set_content(script, "application/x-ns-proxy-autoconfig");
  });
  // Binding happens here and not on the thread, so the port is known, and a failure can be thrown,
  // before anything listens.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    throw std::runtime_error("the PAC server found no port");
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The destructor's stop() has no effect on a server that is not running yet, and its join()
  // would then wait forever.
  while (!server_->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

PacServer::~PacServer() {
  server_->stop();
  thread_.join();
}

std::string PacServer::address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/proxy.pac";
}

SilentServer::SilentServer() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (!socket_) {
    throw std::system_error(errno, std::generic_category(), "socket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in `address` is still 0, so bind lets the kernel choose one; getsockname writes the
  // choice back into `address`.
  socklen_t length = sizeof address;
  if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_.get(), 16) != 0 ||
      ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::system_error(errno, std::generic_category(), "listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
}

std::string SilentServer::address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/proxy.pac";
}

// The result is pasted in unescaped, so it must hold no quote or backslash. "DIRECT" gives a
// function that returns "DIRECT" for every URL.
std::string pacScriptReturning(const std::string& result) {
  return "function FindProxyForURL(url, host) { return \"" + result + "\"; }\n";
}

}  // namespace corvane::testing
