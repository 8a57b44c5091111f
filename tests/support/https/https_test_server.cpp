/*
 * Answers every GET through a single handler that looks the path up in routes_ and plays the next
 * response of its script. The handler first copies that response under mutex_, then works out
 * status, headers and range without the lock, and last hands httplib a provider that writes the
 * body and misbehaves as the script asks. Server threads and the test share routes_ and stopped_,
 * both guarded by mutex_. Routes may be set or replaced while the server runs.
 */
#include "tests/support/https/https_test_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace corvane::testing {
namespace {

constexpr std::size_t pieceSize = 64 * 1024;

bool sameName(std::string_view a, std::string_view b) {
  // The four-iterator form also compares lengths, so a prefix does not match. The casts are needed
  // because tolower is undefined for negative char values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// "bytes=FIRST-" or "bytes=FIRST-LAST"; nothing for anything else.
std::optional<std::pair<std::size_t, std::optional<std::size_t>>> parseRange(
    const std::string& value) {
  constexpr std::string_view unit = "bytes=";
  if (value.rfind(unit, 0) != 0) {
    return std::nullopt;
  }
  const std::string spec = value.substr(unit.size());
  const auto dash = spec.find('-');
  // A dash in front, as in "bytes=-500", asks for the last bytes and is refused; so is a list such
  // as "0-1,5-6", because of its comma. "bytes=100-199" gives 100 and 199, "bytes=100-" gives 100
  // and no end.
  if (dash == std::string::npos || dash == 0 ||
      spec.find_first_not_of("0123456789-") != std::string::npos) {
    return std::nullopt;
  }
  const std::size_t first = std::stoull(spec.substr(0, dash));
  const std::string rest = spec.substr(dash + 1);
  if (rest.empty()) {
    return std::make_pair(first, std::optional<std::size_t>());
  }
  return std::make_pair(first, std::optional<std::size_t>(std::stoull(rest)));
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // When a field was sent more than once, the first one wins.
  for (const auto& [field, value] : headers) {
    if (sameName(field, name)) {
      return value;
    }
  }
  return std::nullopt;
}

struct HttpsTestServer::Implementation {
  Implementation(const ServerCredentials& credentials)
      : server(credentials.certificate.c_str(), credentials.privateKey.c_str()) {}
  httplib::SSLServer server;
};

HttpsTestServer::HttpsTestServer(const ServerCredentials& credentials, int port)
    : implementation_(std::make_unique<Implementation>(credentials)) {
  httplib::SSLServer& server = implementation_->server;
  if (!server.is_valid()) {
    throw std::runtime_error("the test server cannot load its certificate");
  }
  // Without it every small answer waits for the peer's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  // httplib reads every Range header with a pattern it builds on first use. Built here, before
  // any of the server's threads exists, it is complete before requests on several connections
  // read it at once.
  httplib::Ranges warmUp;
  httplib::detail::parse_range_header("bytes=0-0", warmUp);
  server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    // Ranges are answered here or not at all; httplib must not cut the body on its own.
    const_cast<httplib::Request&>(request).ranges.clear();

    ServedResponse served;
    {
      std::lock_guard lock(mutex_);
      const auto found = routes_.find(request.path);
      if (found == routes_.end()) {
        response.status = 404;
        return;
      }
      Route& route = found->second;
      RecordedRequest recorded{request.path, {}};
      for (const auto& [name, value] : request.headers) {
        recorded.headers.emplace_back(name, value);
      }
      route.recorded.push_back(std::move(recorded));
      // With two responses, requests 0, 1 and 2 take entries 0, 1 and 1. route() refuses an empty
      // list, so size() - 1 cannot wrap. The copy lets the rest run without the lock, even if the
      // route is replaced meanwhile.
      served = route.responses[std::min(route.requests, route.responses.size() - 1)];
      ++route.requests;
    }

    std::string content = served.body;
    int status = served.status;
    std::string contentType = "application/octet-stream";
    for (const auto& [name, value] : served.headers) {
      // The content type is kept aside because httplib takes it together with the body; setting it
      // here as well would send it twice.
      if (sameName(name, "Content-Type")) {
        contentType = value;
      } else {
        response.set_header(name, value);
      }
    }
    if (served.etag) {
      response.set_header("ETag", *served.etag);
    }
    const std::size_t total = served.body.size();
    if (served.honourRange) {
      response.set_header("Accept-Ranges", "bytes");
    }
    if (served.honourRange && request.has_header("Range")) {
      const auto range = parseRange(request.get_header_value("Range"));
      // A Range that cannot be read, or an If-Range that does not equal the ETag, leaves the
      // status and the whole body as scripted. A response without an ETag matches no If-Range.
      const bool sameValidator =
          served.ignoreIfRange || !request.has_header("If-Range") ||
          (served.etag && request.get_header_value("If-Range") == *served.etag);
      if (range && sameValidator) {
        const std::size_t first = served.rangeStartOverride.value_or(range->first);
        // This also catches an empty body, for which total - 1 below would wrap.
        if (first >= total) {
          status = 416;
          response.set_header("Content-Range", "bytes */" + std::to_string(total));
          content.clear();
        } else {
          // Of 1000 bytes, "bytes=900-2000" ends at min(2000, 999) = 999: the answer is "bytes
          // 900-999/1000" with 999 - 900 + 1 = 100 bytes.
          const std::size_t last = std::min(range->second.value_or(total - 1), total - 1);
          status = 206;
          response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                   std::to_string(last) + "/" +
                                                   std::to_string(total));
          content = served.body.substr(first, last - first + 1);
        }
      }
    } else if (served.partialWithoutRange && total > 0) {
      status = 206;
      response.set_header("Content-Range",
                          "bytes 0-" + std::to_string(total - 1) + "/" + std::to_string(total));
    }
    response.status = status;

    const std::string path = request.path;
    // Both limits count from the first byte sent, not from the start of the full body: a range
    // from 200 with cutAfter 100 sends bytes 200 to 299.
    const std::size_t limit = std::min(served.cutAfter.value_or(content.size()),
                                       served.stallAfter.value_or(content.size()));
    // httplib calls the provider after this handler has returned, so the body must be owned by the
    // provider; its copies share one string.
    auto body = std::make_shared<std::string>(std::move(content));
    auto provider = [this, body, path, limit, served](std::size_t offset, httplib::DataSink& sink) {
      // Everything is written in the first call; httplib asks again only when the declared length
      // was not reached, and then the connection is closed.
      if (offset > 0) {
        return false;
      }
      std::size_t sent = 0;
      while (sent < std::min(limit, body->size())) {
        const std::size_t piece = std::min(pieceSize, std::min(limit, body->size()) - sent);
        if (!sink.write(body->data() + sent, piece)) {
          return false;
        }
        sent += piece;
        // The lock is taken after the write and for the count alone, so a slow client does not
        // hold up other requests or the test's queries. A piece whose write failed is not counted.
        std::lock_guard lock(mutex_);
        routes_[path].bytes += piece;
      }
      // A stallAfter beyond the end of the body is never reached, and the answer then ends
      // normally.
      if (served.stallAfter && sent >= *served.stallAfter) {
        std::unique_lock lock(mutex_);
        // Waiting releases the mutex. The destructor sets stopped_ to end the wait, and the check
        // of stopped_ covers a notice given before the wait began; 120 seconds is the upper bound.
        stopping_.wait_for(lock, std::chrono::seconds(120), [this] { return stopped_; });
        return false;
      }
      if (served.cutAfter && sent >= *served.cutAfter) {
        return false;
      }
      // done() sends the closing chunk. The cut and stall paths return before it, so their client
      // sees a chunked body without an end.
      if (served.chunked) {
        sink.done();
      }
      return true;
    };
    if (served.chunked) {
      response.set_chunked_content_provider(
          contentType, [provider](std::size_t offset, httplib::DataSink& sink) {
            return provider(offset, sink);
          });
    } else {
      // With a body of 100 bytes and a declared length of 150, the first call writes 100; httplib
      // calls again at offset 100, gets false, and the client is left 50 bytes short.
      const std::size_t declared = served.declaredLength.value_or(body->size());
      // A 416 usually ends here, as its content was cleared above.
      if (declared == 0 && !served.stallAfter) {
        response.set_content("", contentType);
        return;
      }
      response.set_content_provider(
          declared, contentType,
          [provider](std::size_t offset, std::size_t /*length*/, httplib::DataSink& sink) {
            return provider(offset, sink);
          });
    }
  });
  if (port == 0) {
    port_ = server.bind_to_any_port("127.0.0.1");
  } else if (server.bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  if (port_ <= 0) {
    throw std::runtime_error("the test server cannot bind");
  }
  listener_ = std::thread([&server] { server.listen_after_bind(); });
  // stop() does nothing to a server that is not listening yet.
  while (!server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

HttpsTestServer::~HttpsTestServer() {
  {
    // Stalled answers are released before stop() and join(); otherwise the join could wait out
    // their 120 seconds.
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopping_.notify_all();
  implementation_->server.stop();
  listener_.join();
}

std::string HttpsTestServer::origin() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

Url HttpsTestServer::url(std::string_view path) const {
  auto url = Url::parse(origin() + std::string(path));
  if (!url) {
    throw std::invalid_argument("not a path: " + std::string(path));
  }
  return *url;
}

void HttpsTestServer::route(const std::string& path, std::vector<ServedResponse> responses) {
  if (responses.empty()) {
    throw std::invalid_argument("a route needs a response");
  }
  std::lock_guard lock(mutex_);
  // Setting a path again starts afresh: the script begins at its first response, and the counts
  // and recorded requests are dropped.
  routes_[path] = Route{std::move(responses), 0, 0, {}};
}

void HttpsTestServer::route(const std::string& path, ServedResponse response) {
  route(path, std::vector<ServedResponse>{std::move(response)});
}

std::size_t HttpsTestServer::requestCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // find() and not operator[], which would add a route with no responses for a path that was
  // merely asked about; such a path counts as 0.
  const auto found = routes_.find(path);
  return found == routes_.end() ? 0 : found->second.requests;
}

std::size_t HttpsTestServer::bytesServed(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = routes_.find(path);
  return found == routes_.end() ? 0 : found->second.bytes;
}

std::vector<RecordedRequest> HttpsTestServer::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = routes_.find(path);
  // Returns a copy, so the caller can read it while further requests are being recorded.
  return found == routes_.end() ? std::vector<RecordedRequest>() : found->second.recorded;
}

}  // namespace corvane::testing
