#include "bench/support/nginx_server.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "bench/support/loopback.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;

constexpr const char* nginxProgram = "/usr/sbin/nginx";

// A path as an nginx string. The benchmark's own folders never hold a quote, a backslash or a
// line break; refusing them keeps the configuration what it says.
std::string quoted(const fs::path& path) {
  const std::string text = path.string();
  if (text.find_first_of("\"\\\n\r") != std::string::npos) {
    throw std::runtime_error("a path nginx's configuration cannot carry: " + text);
  }
  return "\"" + text + "\"";
}

// What `corvane-release nginx-site` prints for the tree, as a publisher would install it.
std::string siteBlock(const fs::path& releaseTool, const fs::path& root,
                      const fs::path& certificate, const fs::path& key, int port) {
  ChildProcess tool({releaseTool.string(), "nginx-site", "--tree", root.string(), "--server-name",
                     "127.0.0.1", "--cert", certificate.string(), "--key", key.string(), "--listen",
                     "127.0.0.1:" + std::to_string(port)},
                    {}, true);
  std::string site;
  for (const TimedLine& line : tool.readLines()) {
    site += line.text + "\n";
  }
  if (tool.wait().status != 0 || site.empty()) {
    throw std::runtime_error("corvane-release nginx-site failed");
  }
  return site;
}

// Debian's main configuration, with the benchmark's paths and its access log format.
std::string mainConfig(const fs::path& state, const fs::path& site) {
  std::string config = "daemon off;\nworker_processes " + std::to_string(nginxWorkers) + ";\n";
  // Debian's workers run as www-data, which cannot read the benchmark's private scratch folder:
  // run as root, the workers take the running user's identity instead.
  if (::geteuid() == 0) {
    const passwd* user = ::getpwuid(::geteuid());
    const group* primary = user ? ::getgrgid(user->pw_gid) : nullptr;
    if (user && primary) {
      config += std::string("user ") + user->pw_name + " " + primary->gr_name + ";\n";
    }
  }
  config += "pid " + quoted(state / "nginx.pid") + ";\n" + "error_log " +
            quoted(state / "error.log") + " notice;\n" +
            "events {\n  worker_connections 768;\n}\n" +
            "http {\n"
            "  sendfile on;\n"
            "  tcp_nopush on;\n"
            "  types_hash_max_size 2048;\n"
            "  default_type application/octet-stream;\n"
            "  log_format release '$request_method $uri $status $bytes_sent \"$http_range\" "
            "\"$http_if_range\"';\n"
            "  access_log " +
            quoted(state / "access.log") + " release;\n";
  for (const char* temporary : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    config += std::string("  ") + temporary + "_temp_path " + quoted(state / temporary) + ";\n";
  }
  config += "  include " + quoted(site) + ";\n}\n";
  return config;
}

void writeFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

}  // namespace

NginxServer::NginxServer(const fs::path& releaseTool, const fs::path& root,
                         const fs::path& certificate, const fs::path& key, const fs::path& state,
                         int port)
    : state_(state), port_(port) {
  fs::create_directories(state_);
  const fs::path site = state_ / "release-site.conf";
  writeFile(site, siteBlock(releaseTool, root, certificate, key, port));
  writeFile(state_ / "nginx.conf", mainConfig(state_, site));
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{nginxProgram, "-p", state_.string() + "/", "-e",
                               (state_ / "error.log").string(), "-c",
                               (state_ / "nginx.conf").string()},
      std::vector<std::string>{}, false);
  try {
    waitForServer(port, std::chrono::seconds(10));
  } catch (const std::runtime_error& error) {
    std::ifstream log(state_ / "error.log");
    const std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    throw std::runtime_error(std::string(error.what()) + "; nginx's error log: " + said);
  }
}

NginxServer::~NginxServer() {
  // The master's fast shutdown: it stops its workers, then itself.
  ::kill(process_->pid(), SIGTERM);
  process_->wait();
}

}  // namespace corvane::bench
