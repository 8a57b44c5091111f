/*
 * Writes the nginx configuration for serving one release tree over TLS and builds the command that
 * starts the server with it. servedTreeConfig() checks the listen addresses, paths and rates as it
 * goes and throws std::invalid_argument for one it refuses, so no partial text is returned. The
 * configuration and the command take the error log from the same helper and so agree on where it
 * lies. Before the command runs, the text has to be saved at configFile(), since nothing here
 * writes it.
 */
#include "tools/release/served_tree_config.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "release/release_layout.h"
#include "tools/release/site_config.h"

namespace corvane::release_tool {
namespace {

// nginx reads quoted strings with backslash escapes; a path with a quote or a backslash could
// otherwise end the string early.
std::string quoted(const std::string& text) {
  std::string result = "\"";
  for (char c : text) {
    // The backslash goes in first and the character follows below, so a"b is written as "a\"b".
    if (c == '"' || c == '\\') {
      result += '\\';
    }
    if (c == '\n' || c == '\r') {
      throw std::invalid_argument("a line break in a served path: " + text);
    }
    result += c;
  }
  return result + "\"";
}

// The text overload is an exact match for path.string(), so this does not call itself.
std::string quoted(const std::filesystem::path& path) {
  return quoted(path.string());
}

// A rate line for a location, or nothing.
std::string rateLine(const std::string& rate) {
  if (rate.empty()) {
    return "";
  }
  // Index of the first character that is not a digit. "200" has none and passes; "48k" gives 2,
  // its last index, and k is a permitted unit. "k" gives 0, and "48kb" gives 2 where 3 is needed,
  // so both throw.
  const auto digits = rate.find_first_not_of("0123456789");
  const bool valid =
      digits != 0 &&
      (digits == std::string::npos ||
       (digits == rate.size() - 1 && std::string("kKmM").find(rate.back()) != std::string::npos));
  if (!valid) {
    throw std::invalid_argument("not a rate (bytes per second, optionally with k or m): " + rate);
  }
  return "      limit_rate " + rate + ";\n";
}

}  // namespace

std::filesystem::path configFile(const ServedTree& tree) {
  return tree.stateFolder / "nginx.conf";
}
std::filesystem::path errorLogFile(const ServedTree& tree) {
  return tree.stateFolder / "error.log";
}
std::filesystem::path accessLogFile(const ServedTree& tree) {
  return tree.stateFolder / "access.log";
}
std::filesystem::path pidFile(const ServedTree& tree) {
  return tree.stateFolder / "nginx.pid";
}

std::string servedTreeConfig(const ServedTree& tree) {
  if (tree.listen.empty()) {
    throw std::invalid_argument("a served tree needs an address to listen on");
  }
  for (const std::string& address : tree.listen) {
    // Addresses are written bare into the listen lines, so characters that would split or end the
    // directive are refused.
    if (address.find_first_of(" \t\n;{}\"'\\") != std::string::npos) {
      throw std::invalid_argument("not a listen address: " + address);
    }
  }
  const std::filesystem::path& state = tree.stateFolder;
  std::ostringstream config;
  // One process in the foreground: nothing is spawned, so no worker user is needed. Run as root,
  // nginx would still look up its default worker user and hand its temporary folders to it; naming
  // the running user keeps them ours and needs no such account.
  config << "daemon off;\nmaster_process off;\nworker_processes 1;\n";
  if (::geteuid() == 0) {
    const passwd* user = ::getpwuid(::geteuid());
    const group* primary = user ? ::getgrgid(user->pw_gid) : nullptr;
    // Unless both names are found, no user line is written and nginx falls back to its default
    // account.
    if (user && primary) {
      config << "user " << user->pw_name << " " << primary->gr_name << ";\n";
    }
  }
  config << "pid " << quoted(pidFile(tree)) << ";\n"
         << "error_log " << quoted(errorLogFile(tree)) << " notice;\n"
         << "events {\n  worker_connections 256;\n}\n"
         << "http {\n"
         << "  log_format release '$request_method $uri $status $bytes_sent \"$http_range\" "
            "\"$http_if_range\"';\n"
         << "  access_log " << quoted(accessLogFile(tree)) << " release;\n"
         << "  client_body_temp_path " << quoted(state / "client_body") << ";\n"
         << "  proxy_temp_path " << quoted(state / "proxy") << ";\n"
         << "  fastcgi_temp_path " << quoted(state / "fastcgi") << ";\n"
         << "  uwsgi_temp_path " << quoted(state / "uwsgi") << ";\n"
         << "  scgi_temp_path " << quoted(state / "scgi") << ";\n"
         << "  types {\n    application/zip zip;\n  }\n"
         << "  default_type application/octet-stream;\n"
         << "  sendfile on;\n"
         << "  server_tokens off;\n"
         << "  server {\n";
  for (const std::string& address : tree.listen) {
    config << "    listen " << address << " ssl http2;\n";
  }
  // The ^~ prefix keeps manifest requests away from pattern locations beside it, while the nested
  // one is still tried inside it. The empty types block drops the inherited zip mapping, so
  // default_type applies to the files there. The statement pattern stands in quotes because nginx
  // would otherwise read the brace of its {64} as the start of a block.
  config << "    ssl_certificate " << quoted(tree.certificate) << ";\n"
         << "    ssl_certificate_key " << quoted(tree.privateKey) << ";\n"
         << "    ssl_protocols TLSv1.2 TLSv1.3;\n"
         << "    root " << quoted(tree.root) << ";\n"
         << "    location / {\n"
         << rateLine(tree.archiveRate) << "      try_files $uri =404;\n    }\n"
         << "    location ^~ /" << manifestEndpointFolder << " {\n"
         << "      types {}\n      default_type application/json;\n"
         << rateLine(tree.manifestRate) << "      try_files $uri =404;\n"
         << "      location ~ \"" << statementPathPattern() << "\" {\n"
         << "        default_type " << statementContentType << ";\n"
         << "        add_header Cache-Control \"" << statementCacheControl << "\";\n"
         << rateLine(tree.manifestRate) << "        try_files $uri =404;\n      }\n    }\n"
         << "  }\n"
         << "}\n";
  return config.str();
}

std::vector<std::string> nginxCommand(const ServedTree& tree) {
  return {nginxPath,
          "-p",
          tree.stateFolder.string() + "/",
          "-e",
          errorLogFile(tree).string(),
          "-c",
          configFile(tree).string()};
}

}  // namespace corvane::release_tool
