// An HTTPS server inside the test process (cpp-httplib on OpenSSL), bound to an ephemeral port of
// 127.0.0.1. Each path answers with a script of responses that can lie, cut, stall or honour
// ranges, and the server counts what it was asked and what it sent.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/url.h"
#include "tests/support/https/certificate_authority.h"

namespace corvane::testing {

// One answer to one request.
struct ServedResponse {
  int status = 200;
  std::string body = {};
  std::vector<std::pair<std::string, std::string>> headers = {};
  // Sent as ETag. With `honourRange`, an If-Range naming another validator gets the whole body.
  std::optional<std::string> etag = {};
  // Answers a Range itself: 206 from the asked byte, or 416 past the end; says Accept-Ranges.
  bool honourRange = false;
  // With `honourRange`: answers a range whatever If-Range names, as object stores do.
  bool ignoreIfRange = false;
  // A server that resumes elsewhere: a honoured range starts here instead of the asked byte.
  std::optional<std::size_t> rangeStartOverride = {};
  // 206 with a Content-Range for the whole body, asked for or not.
  bool partialWithoutRange = false;
  // A Content-Length other than what is sent.
  std::optional<std::size_t> declaredLength = {};
  // No Content-Length: the body is sent chunked.
  bool chunked = false;
  // Closes the connection after this many bytes of the body.
  std::optional<std::size_t> cutAfter = {};
  // Sends this many bytes of the body, then nothing more until the server stops.
  std::optional<std::size_t> stallAfter = {};
};

struct RecordedRequest {
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  // The value of a field (names compare without case).
  std::optional<std::string> header(std::string_view name) const;
};

class HttpsTestServer {
 public:
  // Listens on `port` of 127.0.0.1, or on an ephemeral one when it is 0 (a server that comes back
  // after a pause takes the port of the one that went).
  explicit HttpsTestServer(const ServerCredentials& credentials, int port = 0);
  // Ends stalled answers and waits for every connection's thread.
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:PORT"
  std::string origin() const;
  // The origin followed by `path` ("/a/b").
  Url url(std::string_view path) const;

  // The n-th GET of `path` gets the n-th response; the last one answers every later request.
  // Paths without a route get 404.
  void route(const std::string& path, std::vector<ServedResponse> responses);
  void route(const std::string& path, ServedResponse response);

  std::size_t requestCount(const std::string& path) const;
  // Bytes of bodies actually written for `path`.
  std::size_t bytesServed(const std::string& path) const;
  std::vector<RecordedRequest> requests(const std::string& path) const;

 private:
  struct Implementation;
  struct Route {
    std::vector<ServedResponse> responses;
    std::size_t requests = 0;
    std::size_t bytes = 0;
    std::vector<RecordedRequest> recorded;
  };

  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::map<std::string, Route> routes_;
  std::unique_ptr<Implementation> implementation_;
  int port_ = 0;
  std::thread listener_;
};

}  // namespace corvane::testing
