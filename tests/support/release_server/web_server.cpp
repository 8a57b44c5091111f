/*
 * Runs nginx, Apache or lighttpd as a child process that serves a release tree over TLS on a
 * loopback port, and reads its logs back. The constructor picks a port, and each start writes the
 * release tool's site file and the server's main configuration into the private state folder
 * before launching. All three configurations send their logs to that folder in one field order, so
 * requests() can parse them alike. Paths are made absolute first, and when the test is root the
 * state folder is handed to the serving account before the first start.
 */
#include "tests/support/release_server/web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/files/unique_fd.h"
#include "tests/support/process/spawned_program.h"
#include "tests/support/release_server/server_start.h"
#include "tools/release/site_config.h"

namespace corvane::testing {
namespace {

// The account Debian's Apache and lighttpd serve as.
constexpr const char* serverAccount = "www-data";

// A file that cannot be opened reads as an empty string, so a log the server has not created yet
// counts as one with nothing in it.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An older file is replaced whole, which lets a new start on another port reuse the same names.
void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The flush comes before the check so that an error on buffered text shows here; the stream's
  // destructor would drop it. A failed open leaves the stream failed and ends here too.
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

// Paths go into both servers' configurations inside double quotes.
std::string quoted(const std::filesystem::path& path) {
  const std::string text = path.string();
  // Such paths are refused instead of escaped: a quote would end the string early, a backslash
  // could start an escape and a line break could split the directive. A space is fine, as /tmp/a b
  // becomes "/tmp/a b".
  if (text.find_first_of("\"\\\n\r") != std::string::npos) {
    throw std::invalid_argument("a path the server configuration cannot quote: " + text);
  }
  return "\"" + text + "\"";
}

// The release tool's site for the tree, on 127.0.0.1:port.
release_tool::Site siteFor(const std::filesystem::path& root, const ServerCredentials& credentials,
                           std::uint16_t port) {
  return {root, "127.0.0.1", credentials.certificate, credentials.privateKey,
          "127.0.0.1:" + std::to_string(port)};
}

// The site file `name` in `state`, included by the server's main configuration.
std::filesystem::path writeSite(const std::filesystem::path& state, const std::string& name,
                                const std::string& text) {
  const auto path = state / name;
  writeText(path, text);
  return path;
}

// nginx as the system service runs it: a master process (as root, when the test is) with its
// workers as www-data, and the release tool's site included into the http block.
std::string nginxConfiguration(const std::filesystem::path& state,
                               const std::filesystem::path& root,
                               const ServerCredentials& credentials, std::uint16_t port) {
  // The site file is written as a side effect of building the text, because the main configuration
  // returned below includes it by path.
  const auto site =
      writeSite(state, "site.conf", release_tool::nginxSite(siteFor(root, credentials, port)));
  std::ostringstream config;
  // Without "daemon off" nginx would fork away and the process the test started would end at once,
  // leaving nothing to signal or reap.
  config << "daemon off;\nworker_processes 2;\n";
  // Only a root master can switch its workers to another account; otherwise they run as the test's
  // own user.
  if (::geteuid() == 0) {
    config << "user " << serverAccount << " " << serverAccount << ";\n";
  }
  // Both access logs are written for a request. The field order of each format is a contract:
  // requests() reads the first through parseServedRequests, and connectionLog() reads connection,
  // protocol, URI and range from the second.
  config << "pid " << quoted(state / "nginx.pid") << ";\n"
         << "error_log " << quoted(state / "error.log") << " notice;\n"
         << "events {\n  worker_connections 256;\n}\n"
         << "http {\n"
         << "  log_format release '$request_method $uri $status $bytes_sent \"$http_range\" "
            "\"$http_if_range\"';\n"
         << "  access_log " << quoted(state / "access.log") << " release;\n"
         << "  log_format connections '$connection $server_protocol $uri \"$http_range\"';\n"
         << "  access_log " << quoted(state / "connections.log") << " connections;\n";
  // nginx's built-in temporary folders belong to the system installation, so each one is moved
  // into the state folder: "proxy" gives proxy_temp_path with the path state/proxy.
  for (const char* temporary : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    config << "  " << temporary << "_temp_path " << quoted(state / temporary) << ";\n";
  }
  config << "  sendfile on;\n"
         << "  include " << quoted(site) << ";\n"
         << "}\n";
  return config.str();
}

// Apache: the event MPM and the modules the release tool's site needs, with Debian's defaults
// for ETag (size and modification time) and ranges.
std::string apacheConfiguration(const std::filesystem::path& state,
                                const std::filesystem::path& root,
                                const ServerCredentials& credentials, std::uint16_t port) {
  const auto site =
      writeSite(state, "site.conf", release_tool::apacheSite(siteFor(root, credentials, port)));
  const std::string modules = "/usr/lib/apache2/modules/";
  std::ostringstream config;
  // The PID file, run-time folder and mutex files all go to the state folder, so the instance
  // shares none of them with an Apache the system may be running.
  config << "ServerRoot " << quoted(state) << "\n"
         << "PidFile " << quoted(state / "apache.pid") << "\n"
         << "DefaultRuntimeDir " << quoted(state) << "\n"
         << "Mutex file:" << state.string() << " default\n";
  // The module's name and its file are both built from the short name: "ssl" loads ssl_module from
  // mod_ssl.so. A directive in the site file whose module is not loaded here would stop Apache
  // from starting.
  for (const char* module :
       {"mpm_event", "authz_core", "mime", "socache_shmcb", "ssl", "headers", "env"}) {
    config << "LoadModule " << module << "_module " << modules << "mod_" << module << ".so\n";
  }
  if (::geteuid() == 0) {
    config << "User " << serverAccount << "\nGroup " << serverAccount << "\n";
  }
  // Listen names https because the port is not 443. The log format mirrors nginx's, with %O
  // counting headers as $bytes_sent does. The empty types file keeps mod_mime from looking for one
  // under ServerRoot, and the denial from the root folder down leaves it to the included site to
  // grant access to the tree.
  config << "ServerName 127.0.0.1\n"
         << "Listen 127.0.0.1:" << port << " https\n"
         << "ErrorLog " << quoted(state / "error.log") << "\n"
         << "LogLevel notice\n"
         << "LogFormat \"%m %U %>s %O \\\"%{Range}i\\\" \\\"%{If-Range}i\\\"\" release\n"
         << "CustomLog " << quoted(state / "access.log") << " release\n"
         << "TypesConfig /dev/null\n"
         << "SSLSessionCache none\n"
         << "<Directory \"/\">\n  Require all denied\n  AllowOverride None\n</Directory>\n"
         << "Include " << quoted(site) << "\n";
  return config.str();
}

// lighttpd: the access log on 127.0.0.1:port, and the release tool's site for that socket.
std::string lighttpdConfiguration(const std::filesystem::path& state,
                                  const std::filesystem::path& root,
                                  const ServerCredentials& credentials, std::uint16_t port) {
  const auto site =
      writeSite(state, "site.conf", release_tool::lighttpdSite(siteFor(root, credentials, port)));
  std::ostringstream config;
  // The main socket itself takes the test's port, on loopback only; the site file was generated
  // for the same address and port.
  config << "server.document-root = " << quoted(root) << "\n"
         << "server.bind = \"127.0.0.1\"\n"
         << "server.port = " << port << "\n";
  if (::geteuid() == 0) {
    config << "server.username = \"" << serverAccount << "\"\n"
           << "server.groupname = \"" << serverAccount << "\"\n";
  }
  // The format keeps the field order of the other two servers, but %b counts the body alone, so
  // byte counts from lighttpd are not comparable with theirs.
  config << "server.errorlog = " << quoted(state / "error.log") << "\n"
         << "server.modules = (\"mod_accesslog\")\n"
         << "accesslog.filename = " << quoted(state / "access.log") << "\n"
         << "accesslog.format = \"%m %U %>s %b \\\"%{Range}i\\\" \\\"%{If-Range}i\\\"\"\n"
         << "include " << quoted(site) << "\n";
  return config.str();
}

}  // namespace

std::string_view nameOf(WebServerKind kind) {
  switch (kind) {
    case WebServerKind::nginx:
      return "nginx";
    case WebServerKind::apache:
      return "apache";
    case WebServerKind::lighttpd:
      return "lighttpd";
  }
  // Reached only for a value outside the enumeration, since each enumerator returns above.
  return "unknown";
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// WebServerKind.
void PrintTo(WebServerKind kind, std::ostream* out) {
  *out << nameOf(kind);
}

// The paths are made absolute because a server resolves relative ones against its own prefix or
// root folder, not against the test's working directory.
WebServer::WebServer(WebServerKind kind, const std::filesystem::path& root,
                     const ServerCredentials& credentials)
    : kind_(kind),
      root_(std::filesystem::absolute(root)),
      credentials_{std::filesystem::absolute(credentials.certificate),
                   std::filesystem::absolute(credentials.privateKey)} {
  // lighttpd opens its logs after it has become www-data, and Apache's children write there too;
  // nginx's workers make their temporary folders there.
  if (::geteuid() == 0) {
    // getpwnam returns null when the account is absent, as on a machine without the Debian
    // packages' user, and the test then stops with a plain message.
    const passwd* account = ::getpwnam(serverAccount);
    if (account == nullptr) {
      throw std::runtime_error(std::string("no account ") + serverAccount);
    }
    if (::chown(state_.path().c_str(), account->pw_uid, account->pw_gid) != 0) {
      throw std::system_error(errno, std::generic_category(), "chown " + state_.path().string());
    }
    ::chmod(state_.path().c_str(), 0755);
  }
  // A port found free can be taken before the server binds it, so up to ten ports are tried.
  // start() returns false just for that case; other failures leave the loop as exceptions.
  for (int attempt = 0; attempt < 10; ++attempt) {
    port_ = freeLoopbackPort();
    if (start()) {
      return;
    }
  }
  throw std::runtime_error(std::string(nameOf(kind_)) + " found no free port:\n" + errorLog());
}

// The server is stopped before the members go, so the state folder is still there while it shuts
// down and is removed afterwards.
WebServer::~WebServer() {
  stop();
}

std::filesystem::path WebServer::accessLog() const {
  return state_ / "access.log";
}

std::filesystem::path WebServer::errorLogFile() const {
  return state_ / "error.log";
}

// Has to run again after port_ changes, since the port is written into both the main configuration
// and the site file.
void WebServer::writeConfiguration() const {
  switch (kind_) {
    case WebServerKind::nginx:
      writeText(state_ / "nginx.conf",
                nginxConfiguration(state_.path(), root_, credentials_, port_));
      return;
    case WebServerKind::apache:
      writeText(state_ / "apache.conf",
                apacheConfiguration(state_.path(), root_, credentials_, port_));
      return;
    case WebServerKind::lighttpd:
      writeText(state_ / "lighttpd.conf",
                lighttpdConfiguration(state_.path(), root_, credentials_, port_));
      return;
  }
}

std::vector<std::string> WebServer::command() const {
  switch (kind_) {
    case WebServerKind::nginx:
      // The -e option gives nginx its error log before it has read the configuration, so early
      // failures land in the state folder too. Foreground running comes from "daemon off" in the
      // file, while the other two servers take it as an argument.
      return {"/usr/sbin/nginx",       "-p", state_.path().string() + "/",    "-e",
              errorLogFile().string(), "-c", (state_ / "nginx.conf").string()};
    case WebServerKind::apache:
      return {"/usr/sbin/apache2", "-f", (state_ / "apache.conf").string(), "-DFOREGROUND"};
    case WebServerKind::lighttpd:
      return {"/usr/sbin/lighttpd", "-D", "-f", (state_ / "lighttpd.conf").string()};
  }
  return {};
}

bool WebServer::start() {
  writeConfiguration();
  const std::string output = (state_ / "server.output").string();
  ProgramLaunch launch;
  launch.command = command();
  launch.outputFile = output;
  // A test killed by its time-out takes its server with it; each server stops its own workers
  // on SIGTERM.
  launch.deathSignal = SIGTERM;
  // The diagnostics join the error log with the program's captured output, because a server that
  // rejects its configuration may say so before it has opened its log.
  return startServer(
      program_, launch, nameOf(kind_), [this] { return acceptsLoopbackConnections(port_); },
      [&] { return errorLog() + readText(output); });
}

void WebServer::stop() {
  stopServer(program_);
}

std::string WebServer::origin() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

std::string WebServer::errorLog() const {
  return readText(errorLogFile());
}

// The whole log is read and parsed anew on each call, so the result covers everything logged since
// the server was set up, not just what came after the previous call.
std::vector<ServedRequest> WebServer::requests() const {
  std::vector<ServedRequest> served;
  for (ServedRequest& request : parseServedRequests(readText(accessLog()))) {
    // lighttpd logs the HTTP/2 connection preface as a request of its own.
    if (request.method != "PRI") {
      served.push_back(std::move(request));
    }
  }
  return served;
}

std::vector<ConnectionRequest> WebServer::connectionLog() const {
  if (kind_ != WebServerKind::nginx) {
    throw std::logic_error("only nginx logs the connection of each request");
  }
  std::vector<ConnectionRequest> requests;
  std::istringstream log(readText(state_ / "connections.log"));
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    ConnectionRequest request;
    std::string range;
    // Fields are split at white space, in the order of the "connections" format in
    // nginxConfiguration.
    fields >> request.connection >> request.protocol >> request.uri >> range;
    // The range is logged in quotes, with a dash for an absent header. For "bytes=0-99", 12
    // characters with its quotes, substr(1, 10) gives bytes=0-99; a quoted dash gives an empty
    // string.
    request.range = range.size() >= 2 && range != "\"-\"" ? range.substr(1, range.size() - 2) : "";
    requests.push_back(std::move(request));
  }
  return requests;
}

// Permission bits are only added, not taken away: a file of mode 0600 becomes 0644 and a folder of
// mode 0700 becomes 0755.
void makeReadableByServers(const std::filesystem::path& folder) {
  std::error_code error;
  // With an error code, a failing open or increment yields the end iterator, so the loop usually
  // ends by its own condition and the error is reported after it.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) {
      break;
    }
    struct stat status {};
    // Links are skipped because chmod follows them and would change a target that may lie outside
    // the folder.
    if (::lstat(it->path().c_str(), &status) != 0 || S_ISLNK(status.st_mode)) {
      continue;
    }
    ::chmod(it->path().c_str(), S_ISDIR(status.st_mode) ? (status.st_mode | 0555) & 07777
                                                        : (status.st_mode | 0444) & 07777);
  }
  if (error) {
    throw std::system_error(error, "cannot open " + folder.string() + " to the servers");
  }
  // The folder itself, and the closed folders of this user above it up to the first one that
  // everybody may pass already (the test's own temporary folders, never the system's).
  const std::filesystem::path start = std::filesystem::absolute(folder);
  struct stat own {};
  if (::stat(start.c_str(), &own) == 0) {
    ::chmod(start.c_str(), (own.st_mode | 0555) & 07777);
  }
  // The climb ends at the root, which has no relative part, or at the first folder that is another
  // user's or already passable. Adding 0111 lets others pass without listing: 0700 becomes 0711.
  for (std::filesystem::path path = start.parent_path(); path.has_relative_path();
       path = path.parent_path()) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || status.st_uid != ::geteuid() ||
        (status.st_mode & S_IXOTH) != 0) {
      break;
    }
    ::chmod(path.c_str(), (status.st_mode | 0111) & 07777);
  }
}

}  // namespace corvane::testing
