// The web server's configuration for serving a release tree over TLS as the release service does:
// static files with ranges, ETag and If-Range, and the manifest endpoint as JSON. The server is
// Debian's nginx, run in the foreground as one process with every path in its own folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::release_tool {

inline constexpr const char* nginxPath = "/usr/sbin/nginx";

struct ServedTree {
  std::filesystem::path root;         // the release tree
  std::filesystem::path certificate;  // PEM: the server's certificate, then its chain
  std::filesystem::path privateKey;   // PEM
  // Addresses to listen on, "127.0.0.1:47801" or "[::1]:47801".
  std::vector<std::string> listen;
  // Holds the configuration, the pid file, the logs and the server's temporary folders; must be
  // writable and private to this server.
  std::filesystem::path stateFolder;
  // Optional sending rates per connection in nginx's notation ("48k", "200"): the archives' and
  // the manifest's. Empty: as fast as the network goes. A demonstration slows them down so that
  // every phase of an installation can be seen.
  std::string archiveRate;
  std::string manifestRate;
};

// nginx.conf for the tree. Every request is logged to stateFolder/access.log, one line each:
// METHOD URI STATUS BYTES_SENT "RANGE" "IF_RANGE".
std::string servedTreeConfig(const ServedTree& tree);

std::filesystem::path configFile(const ServedTree& tree);
std::filesystem::path errorLogFile(const ServedTree& tree);
std::filesystem::path accessLogFile(const ServedTree& tree);
std::filesystem::path pidFile(const ServedTree& tree);

// The server's command line (program first), with the error log given before the configuration is
// read, so that even an early error lands in the state folder.
std::vector<std::string> nginxCommand(const ServedTree& tree);

}  // namespace corvane::release_tool
