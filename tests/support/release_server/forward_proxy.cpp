/*
 * Writes a tinyproxy configuration for a port that was just free, starts the program on it and
 * tries again with another port when that fails, up to ten times. Afterwards the object only reads
 * back the files in its state folder, from which it also recovers the CONNECT targets.
 */
#include "tests/support/release_server/forward_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/files/unique_fd.h"
#include "tests/support/process/spawned_program.h"
#include "tests/support/release_server/release_server.h"
#include "tests/support/release_server/server_start.h"

namespace corvane::testing {
namespace {

// A file that cannot be opened reads as empty, so the logs can be asked for before tinyproxy has
// created them.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ForwardProxy::ForwardProxy(std::uint16_t connectPort) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    // The port is free only at the moment of asking; another process may take it before tinyproxy
    // binds it, hence the loop.
    port_ = freeLoopbackPort();
    if (start(connectPort)) {
      return;
    }
  }
  throw std::runtime_error("tinyproxy found no free port:\n" + log());
}

ForwardProxy::~ForwardProxy() {
  stop();
}

bool ForwardProxy::start(std::uint16_t connectPort) {
  const std::filesystem::path config = state_ / "tinyproxy.conf";
  {
    // Truncated on each try because the port changes. The inner scope closes the file before
    // tinyproxy reads it.
    std::ofstream out(config, std::ios::trunc);
    // LogLevel Connect logs each request line, CONNECT included. Started as root, tinyproxy stays
    // the running user (it warns that no user was named); nothing here needs another account.
    out << "Port " << port_ << "\n"
        << "Listen 127.0.0.1\n"
        << "Timeout 60\n"
        << "LogFile \"" << (state_ / "tinyproxy.log").string() << "\"\n"
        << "LogLevel Connect\n"
        << "MaxClients 20\n"
        << "Allow 127.0.0.1\n"
        << "ConnectPort " << connectPort << "\n";
    if (!out.flush()) {
      throw std::runtime_error("cannot write " + config.string());
    }
  }
  const std::string output = (state_ / "tinyproxy.output").string();
  ProgramLaunch launch;
  // With -d tinyproxy stays in the foreground, so the child started here remains the process to
  // signal and reap.
  launch.command = {"/usr/bin/tinyproxy", "-d", "-c", config.string()};
  launch.outputFile = output;
  launch.deathSignal = SIGTERM;
  return startServer(
      program_, launch, "tinyproxy", [this] { return acceptsLoopbackConnections(port_); },
      [&] { return this->log() + readText(output); });
}

void ForwardProxy::stop() {
  stopServer(program_);
}

std::string ForwardProxy::address() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string ForwardProxy::log() const {
  return readText(state_ / "tinyproxy.log") + readText(state_ / "tinyproxy.output");
}

std::vector<std::string> ForwardProxy::connectTargets() const {
  std::vector<std::string> targets;
  std::istringstream lines(readText(state_ / "tinyproxy.log"));
  std::string line;
  const std::string marker = "): CONNECT ";
  while (std::getline(lines, line)) {
    const auto at = line.find(marker);
    if (at != std::string::npos && line.find("Request (") != std::string::npos) {
      const auto start = at + marker.size();
      targets.push_back(line.substr(start, line.find(' ', start) - start));
    }
  }
  return targets;
}

}  // namespace corvane::testing
