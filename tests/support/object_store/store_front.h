// nginx as the TLS front of a store or a cache that speaks plain HTTP on loopback: what a
// publisher puts before an object store's public read path (a website endpoint, or a server that
// maps the origin's root to the bucket) and before a cache. It passes requests and answers on as
// they are (Range, If-Range, ETag and status untouched; no buffering, no caching), prefixing the
// path when asked. Its access log is in the format every test server here logs in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/https/certificate_authority.h"
#include "tests/support/process/spawned_program.h"
#include "tests/support/release_server/release_server.h"
#include "tests/support/temporary_directory.h"

namespace corvane::testing {

struct FrontedUpstream {
  std::uint16_t port = 0;  // plain HTTP on 127.0.0.1
  // Put before every request's path ("/v1/AUTH_test/releases"); empty passes the request's URI
  // on byte for byte, as a signed S3 request needs it.
  std::string pathPrefix;
};

class StoreFront {
 public:
  // Serves https://127.0.0.1:PORT with `credentials` (naming 127.0.0.1) in front of `upstream`.
  // Throws std::runtime_error with nginx's error log when it does not start.
  StoreFront(const ServerCredentials& credentials, FrontedUpstream upstream);
  ~StoreFront();
  StoreFront(const StoreFront&) = delete;
  StoreFront& operator=(const StoreFront&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const;  // "https://127.0.0.1:PORT"
  // The requests answered so far, in order, with the paths as the client asked for them.
  std::vector<ServedRequest> requests() const;

 private:
  bool start();

  TemporaryDirectory state_;
  ServerCredentials credentials_;
  FrontedUpstream upstream_;
  std::uint16_t port_ = 0;
  std::optional<SpawnedProgram> program_;
};

}  // namespace corvane::testing
