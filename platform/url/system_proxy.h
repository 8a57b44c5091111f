// The system's proxy for the requests to an origin, as the user set it. When a proxy variable is
// set (https_proxy, HTTPS_PROXY, http_proxy, all_proxy, ALL_PROXY), libcurl reads the
// environment as it always has, no_proxy included. Otherwise the desktop's own settings decide
// (GNOME, KDE, or the PAC file they name), as libproxy reads them, in a helper child of ours that
// is ended at a deadline: a PAC download or a WPAD search can block without end, and Quit must
// never wait on one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "foundation/url.h"

namespace corvane::platform {

// Where a route's proxies came from, for whoever reads a failure through one of them.
struct ProxySource {
  enum class Kind { environment, gnome, kde, pac, none };
  Kind kind = Kind::none;
  // The variable that names the proxy (environment), or the PAC file's address, "wpad" when it
  // is found by WPAD (pac).
  std::string detail;

  // "set in https_proxy", "from the GNOME settings", "from the KDE settings", "from the PAC file
  // at ADDRESS", "from the PAC file found by WPAD", "from no setting".
  std::string describe() const;
  bool operator==(const ProxySource&) const = default;
};

// The proxies for the requests to one origin, in the order to try them, in libcurl's form (empty
// text: a direct connection). A connection moves on to the next only when it could not be made
// through one: connecting, resolving, or the proxy's own handshake failed. Shared by a session's
// transfers, so that once a connection has moved on, the later ones start at the one that
// worked.
class ProxyRoute {
 public:
  // `proxies` must not be empty.
  ProxyRoute(ProxySource source, std::vector<std::string> proxies);
  ProxyRoute(const ProxyRoute&) = delete;
  ProxyRoute& operator=(const ProxyRoute&) = delete;

  const ProxySource& source() const { return source_; }
  const std::vector<std::string>& proxies() const { return proxies_; }
  // The one to try now: the first, or the one that worked after a move.
  std::size_t current() const { return current_.load(); }
  // After a connection-level failure through proxies()[tried]: true when a later one is left
  // (current() names it), false when that was the last.
  bool moveOn(std::size_t tried);

 private:
  ProxySource source_;
  std::vector<std::string> proxies_;
  std::atomic<std::size_t> current_{0};
};

// How long the desktop's settings may take to answer before the requests go direct.
inline constexpr std::chrono::milliseconds proxyLookupDeadline = std::chrono::seconds(3);

struct ProxyLookup {
  // The lookup helper (corvane-proxy-lookup); empty: the environment alone decides.
  std::filesystem::path helper;
  std::chrono::milliseconds deadline = proxyLookupDeadline;
  // Ends a running lookup at once; it then throws CancellationError.
  std::stop_token cancellation;
};

// The route for requests to `address`'s origin; null when libcurl takes the proxy from the
// environment (a proxy variable is set, or there is no helper). A loopback host (127.0.0.0/8,
// ::1, localhost) is never sent through a proxy of the desktop's. A helper that fails, or does
// not answer within the deadline, means a direct connection, with one line in the system log.
// Throws CancellationError when the lookup is cancelled.
std::shared_ptr<ProxyRoute> systemProxyRoute(const Url& address, const ProxyLookup& lookup);

}  // namespace corvane::platform
