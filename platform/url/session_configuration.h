// How the URL sessions of the installer talk to servers: their time-outs, whom they trust and where
// partial downloads are kept. Sessions have no URL cache and no cookie engine at all, so no request
// reads or writes a persistent cache or cookie store and no cookie is ever sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/url/system_proxy.h"

namespace corvane::platform {

struct SessionConfiguration {
  // Longest wait for further data, connecting and the TLS handshake included, before a transfer
  // fails with `timedOut`. A request with a shorter time-out interval of its own waits less.
  std::chrono::milliseconds timeoutIntervalForRequest = std::chrono::seconds(30);
  // Longest time a whole transfer may take.
  std::chrono::milliseconds timeoutIntervalForResource = std::chrono::seconds(1200);
  // PEM certificates trusted besides the system store; empty: the system store alone.
  std::filesystem::path extraTrustFile;
  // Where each download keeps its temporary file, in a private folder of its own; empty: the
  // user's temporary directory.
  std::filesystem::path temporaryDirectory;
  // A download fetches the rest of a large resource over this many connections at once, as
  // ranges of the same address (1: one connection, from the first byte to the last).
  int downloadConnections = 1;
  // The least a resource must weigh before its download takes more than one connection.
  std::int64_t parallelDownloadMinimumBytes = std::int64_t{64} * 1024 * 1024;
  // The proxies the requests go through, from the system's settings (systemProxyRoute); null:
  // libcurl reads the environment's proxy variables itself.
  std::shared_ptr<ProxyRoute> proxy;

  // The installer's sessions: 30 s for further data, 1200 s for the whole resource.
  static SessionConfiguration ephemeral(const std::filesystem::path& extraTrustFile);
};

}  // namespace corvane::platform
