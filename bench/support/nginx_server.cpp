/*
 * Runs nginx as a child process for as long as the object lives. The constructor starts the
 * release tool's serve command and then waits for the port, so a constructed object has a server
 * behind it. The destructor signals that same process and waits for it to end.
 */
#include "bench/support/nginx_server.h"

#include <signal.h>

#include "bench/support/loopback.h"

namespace corvane::bench {

NginxServer::NginxServer(const std::filesystem::path& releaseTool,
                         const std::filesystem::path& root,
                         const std::filesystem::path& certificate, const std::filesystem::path& key,
                         const std::filesystem::path& state, int port)
    : state_(state), port_(port) {
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{releaseTool.string(), "serve", "--root", root.string(), "--listen",
                               "127.0.0.1:" + std::to_string(port), "--certificate",
                               certificate.string(), "--key", key.string(), "--state",
                               state.string()},
      std::vector<std::string>{}, false);
  // If this throws, the destructor does not run; process_ is already set and is released as a
  // member.
  waitForServer(port, std::chrono::seconds(10));
}

NginxServer::~NginxServer() {
  // nginx has taken the release tool's place: SIGTERM is its fast shutdown.
  ::kill(process_->pid(), SIGTERM);
  process_->wait();
}

}  // namespace corvane::bench
