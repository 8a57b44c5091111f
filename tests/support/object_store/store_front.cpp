/*
 * Configures and runs one nginx that ends TLS on a loopback port and proxies to a plain HTTP port.
 * The constructor prepares the state folder, then picks a port and calls start() until an attempt
 * succeeds; start() writes nginx.conf for that port and launches the program. requests() parses
 * the access log afterwards, so the log_format written in start() and parseServedRequests() have
 * to agree.
 */
#include "tests/support/object_store/store_front.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>
#include <utility>

#include "tests/support/object_store/store_files.h"
#include "tests/support/release_server/server_start.h"

namespace corvane::testing {

StoreFront::StoreFront(const ServerCredentials& credentials, FrontedUpstream upstream)
    : credentials_{std::filesystem::absolute(credentials.certificate),
                   std::filesystem::absolute(credentials.privateKey)},
      upstream_(std::move(upstream)) {
  // nginx's workers (www-data, when the test is root) make their temporary folders here.
  if (::geteuid() == 0) {
    // Without such an account the chown is skipped, and start() leaves out the "user" line on the
    // same condition.
    if (const passwd* account = ::getpwnam("www-data")) {
      if (::chown(state_.path().c_str(), account->pw_uid, account->pw_gid) != 0) {
        throw std::system_error(errno, std::generic_category(), "chown " + state_.path().string());
      }
    }
    ::chmod(state_.path().c_str(), 0755);
  }
  // Another process can take the port between its being found and nginx binding it, so each
  // attempt asks for a new one.
  for (int attempt = 0; attempt < 10; ++attempt) {
    port_ = freeLoopbackPort();
    if (start()) {
      return;
    }
  }
  throw std::runtime_error("the store's TLS front found no free port:\n" +
                           readStoreFile(state_ / "error.log"));
}

StoreFront::~StoreFront() {
  stopServer(program_);
}

std::string StoreFront::origin() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

std::vector<ServedRequest> StoreFront::requests() const {
  return parseServedRequests(readStoreFile(state_ / "access.log"));
}

bool StoreFront::start() {
  const std::string state = state_.path().string();
  // In the foreground the launched process is nginx's master itself, the one the death signal
  // below has to reach.
  std::string config = "daemon off;\nworker_processes 1;\n";
  if (::geteuid() == 0 && ::getpwnam("www-data") != nullptr) {
    config += "user www-data www-data;\n";
  }
  config += "pid " + quotedForServer(state_ / "nginx.pid") + ";\n" + "error_log " +
            quotedForServer(state_ / "error.log") + " notice;\n" +
            "events {\n  worker_connections 256;\n}\nhttp {\n" +
            "  log_format release '$request_method $request_uri $status $bytes_sent "
            "\"$http_range\" \"$http_if_range\"';\n" +
            "  access_log " + quotedForServer(state_ / "access.log") + " release;\n";
  // nginx creates all of these folders at start, even for modules not used here, and its built-in
  // locations may not be writable for the test's user.
  for (const char* temporary : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    config +=
        std::string("  ") + temporary + "_temp_path " + quotedForServer(state_ / temporary) + ";\n";
  }
  const std::string upstream = "http://127.0.0.1:" + std::to_string(upstream_.port);
  // With a URI in proxy_pass, nginx puts it in place of the matched "/": with the prefix
  // /v1/AUTH_test/releases, /a.zip becomes /v1/AUTH_test/releases/a.zip. The slash after the
  // prefix keeps the two apart. Host goes on with the client's port, because an S3 signature
  // covers that field.
  config +=
      "  server {\n"
      "    listen 127.0.0.1:" +
      std::to_string(port_) + " ssl;\n" + "    server_name 127.0.0.1;\n" + "    ssl_certificate " +
      quotedForServer(credentials_.certificate) + ";\n" + "    ssl_certificate_key " +
      quotedForServer(credentials_.privateKey) + ";\n" + "    client_max_body_size 0;\n" +
      "    location / {\n" +
      (upstream_.pathPrefix.empty()
           ? "      proxy_pass " + upstream + ";\n"
           : "      proxy_pass " + upstream + upstream_.pathPrefix + "/;\n") +
      "      proxy_set_header Host $http_host;\n"
      "      proxy_http_version 1.1;\n"
      "      proxy_set_header Connection \"\";\n"
      "      proxy_buffering off;\n"
      "      proxy_request_buffering off;\n"
      "      proxy_max_temp_file_size 0;\n"
      "    }\n  }\n}\n";
  writeStoreFile(state_ / "nginx.conf", config);
  const std::string output = (state_ / "server.output").string();
  ProgramLaunch launch;
  launch.command = {"/usr/sbin/nginx",
                    "-p",
                    state + "/",
                    "-e",
                    (state_ / "error.log").string(),
                    "-c",
                    (state_ / "nginx.conf").string()};
  launch.outputFile = output;
  launch.deathSignal = SIGTERM;
  return startServer(
      program_, launch, "nginx (store front)", [this] { return acceptsLoopbackConnections(port_); },
      [&] { return readStoreFile(state_ / "error.log") + readStoreFile(output); });
}

}  // namespace corvane::testing
