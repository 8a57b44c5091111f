// Site configurations for serving a release tree from a system's own web server in production:
// an nginx server block, an Apache virtual host and a lighttpd block, each with TLS, the
// manifest as JSON that caches revalidate every time, and archives that caches may keep for a
// year (an archive's address names its version, so its bytes never change). Nothing is
// compressed; ETag, Last-Modified and ranges are the server's own.
#pragma once

#include <filesystem>
#include <string>

namespace corvane::release_tool {

struct Site {
  std::filesystem::path tree;         // the release tree: the site's document root
  std::string serverName;             // the host name the certificate is for
  std::filesystem::path certificate;  // PEM: the server's certificate, then its chain
  std::filesystem::path privateKey;   // PEM
  // Where the server listens: a port ("443", on every address) or ADDRESS:PORT
  // ("127.0.0.1:8443", "[::1]:8443").
  std::string listen = "443";
};

// The Cache-Control values the sites send.
inline constexpr const char* manifestCacheControl = "no-cache";
inline constexpr const char* archiveCacheControl = "public, max-age=31536000, immutable";

// Each throws std::invalid_argument for a name, port or path the configuration cannot carry.
std::string nginxSite(const Site& site);
std::string apacheSite(const Site& site);
std::string lighttpdSite(const Site& site);

}  // namespace corvane::release_tool
