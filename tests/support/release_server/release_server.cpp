#include "tests/support/release_server/release_server.h"
#include "tests/support/release_server/server_start.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/files/unique_fd.h"

namespace corvane::testing {
namespace {}  // namespace

// nginx binds the port itself (it cannot take an inherited socket when it runs as a single
// process); a port taken in between is noticed and another one tried.
std::uint16_t freeLoopbackPort() {
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) {
    throw std::system_error(errno, std::generic_category(), "socket");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::system_error(errno, std::generic_category(), "bind to 127.0.0.1");
  }
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::system_error(errno, std::generic_category(), "getsockname");
  }
  return ntohs(address.sin_port);
}

bool acceptsLoopbackConnections(std::uint16_t port) {
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return socket &&
         ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

namespace {

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace

ReleaseServer::ReleaseServer(const std::filesystem::path& root,
                             const ServerCredentials& credentials) {
  tree_.root = std::filesystem::absolute(root);
  tree_.certificate = std::filesystem::absolute(credentials.certificate);
  tree_.privateKey = std::filesystem::absolute(credentials.privateKey);
  tree_.stateFolder = state_.path();
  for (int attempt = 0; attempt < 10; ++attempt) {
    port_ = freeLoopbackPort();
    if (start()) {
      return;
    }
  }
  throw std::runtime_error("nginx found no free port:\n" + errorLog());
}

bool ReleaseServer::start() {
  tree_.listen = {"127.0.0.1:" + std::to_string(port_)};
  writeText(release_tool::configFile(tree_), release_tool::servedTreeConfig(tree_));
  writeText(release_tool::errorLogFile(tree_), "");
  std::filesystem::remove(release_tool::pidFile(tree_));

  const std::string output = (state_.path() / "nginx.output").string();
  ProgramLaunch launch;
  launch.command = release_tool::nginxCommand(tree_);
  launch.outputFile = output;
  // A test killed by its time-out takes its server with it (the signal comes when the thread
  // that made the server ends, so make it on the test's own thread).
  launch.deathSignal = SIGTERM;
  // nginx opens its listening socket before it writes its pid file, so the server takes
  // connections once the file names the child. A child that ends first failed.
  return startServer(
      program_, launch, "nginx",
      [this] {
        const std::string pid = readText(release_tool::pidFile(tree_));
        return !pid.empty() && pid.back() == '\n' && std::stol(pid) == program_->pid();
      },
      [&] { return errorLog() + readText(output); });
}

ReleaseServer::~ReleaseServer() {
  stop();
}

void ReleaseServer::stop() {
  stopServer(program_);
}

std::string ReleaseServer::origin() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

std::string ReleaseServer::errorLog() const {
  return readText(release_tool::errorLogFile(tree_));
}

std::vector<ServedRequest> ReleaseServer::requests() const {
  return parseServedRequests(readText(release_tool::accessLogFile(tree_)));
}

std::string describeServedRequests(const std::vector<ServedRequest>& requests) {
  std::string text;
  for (const ServedRequest& request : requests) {
    text += request.method + " " + request.uri + " " + std::to_string(request.status) + " " +
            std::to_string(request.bytesSent) + " [" + request.range + "] [" + request.ifRange +
            "]\n";
  }
  return text;
}

std::vector<ServedRequest> parseServedRequests(const std::string& logText) {
  std::vector<ServedRequest> requests;
  std::istringstream log(logText);
  std::string line;
  while (std::getline(log, line)) {
    // METHOD URI STATUS BYTES "RANGE" "IF_RANGE"; "-" stands for an absent header.
    std::istringstream fields(line);
    ServedRequest request;
    std::string range;
    std::string ifRange;
    fields >> request.method >> request.uri >> request.status >> request.bytesSent >> range;
    std::getline(fields >> std::ws, ifRange);
    const auto unquote = [](const std::string& text) {
      const std::string inner =
          text.size() >= 2 && text.front() == '"' ? text.substr(1, text.size() - 2) : text;
      if (inner == "-") {
        return std::string();
      }
      // A quote or a backslash inside a logged header is written as \xHH (nginx, lighttpd) or
      // behind a backslash (Apache).
      std::string decoded;
      for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 3 < inner.size() && inner[i + 1] == 'x') {
          decoded += static_cast<char>(std::stoi(inner.substr(i + 2, 2), nullptr, 16));
          i += 3;
        } else if (inner[i] == '\\' && i + 1 < inner.size() &&
                   (inner[i + 1] == '"' || inner[i + 1] == '\\')) {
          decoded += inner[++i];
        } else {
          decoded += inner[i];
        }
      }
      return decoded;
    };
    request.range = unquote(range);
    request.ifRange = unquote(ifRange);
    requests.push_back(request);
  }
  return requests;
}

}  // namespace corvane::testing
