// The head of a response as a URL session reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/url.h"

namespace corvane::platform {

// The bytes a 206 answer carries, as its Content-Range says: [first, last] of a resource of
// `total` bytes (nothing when the server wrote "*").
struct AnsweredRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::optional<std::int64_t> total;

  bool operator==(const AnsweredRange&) const = default;
};

struct UrlResponse {
  bool isHttp = false;
  long statusCode = 0;
  // The address the response came from; redirects are never followed, so it is the request's.
  std::optional<Url> url;
  // This response's Content-Length; -1 when the server did not say.
  std::int64_t expectedContentLength = -1;
  // The ETag when it is strong (not W/), exactly as sent; empty when there is none. What a later
  // range of the same resource sends as If-Range.
  std::string strongEntityTag;
  // A well-formed Content-Range of "bytes"; nothing when absent or unreadable.
  std::optional<AnsweredRange> contentRange;
};

}  // namespace corvane::platform
