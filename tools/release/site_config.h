// Site configurations for serving a release tree from a system's own web server in production:
// an nginx server block, an Apache virtual host and a lighttpd block, each with TLS, the
// manifest as JSON that caches revalidate every time, its statements as DER that caches keep for
// minutes, and archives that caches may keep for a year (an archive's address names its version,
// so its bytes never change). Nothing is compressed; ETag, Last-Modified and ranges are the
// server's own.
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

// The Cache-Control values the sites send. A statement's address names its manifest's digest, so
// a cached copy can only ever be paired with its own manifest; it is kept for minutes, far less
// than any statement's validity (a day at least), so that a restated tree's later expiry and
// longer revocation list reach installers soon.
inline constexpr const char* manifestCacheControl = "no-cache";
inline constexpr const char* archiveCacheControl = "public, max-age=31536000, immutable";
inline constexpr const char* statementCacheControl = "public, max-age=300";

// The media types the sites send. A statement is DER: never JSON, which compression rules like.
inline constexpr const char* manifestContentType = "application/json";
inline constexpr const char* archiveContentType = "application/zip";
inline constexpr const char* statementContentType = "application/pkcs7-mime";

// The request paths of statements, as a regular expression the three servers read alike.
std::string statementPathPattern();

// Each throws std::invalid_argument for a name, port or path the configuration cannot carry.
std::string nginxSite(const Site& site);
std::string apacheSite(const Site& site);
std::string lighttpdSite(const Site& site);

}  // namespace corvane::release_tool
