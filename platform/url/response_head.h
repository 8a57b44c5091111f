// The header fields of one response that the session acts on, collected line by line as libcurl
// hands them over. Internal to platform/url.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform::detail {

// "bytes FIRST-LAST/TOTAL"; TOTAL is absent for "*".
struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::optional<std::int64_t> total;
};
std::optional<ContentRange> parseContentRange(std::string_view value);

struct ResponseHead {
  std::optional<std::int64_t> contentLength;
  bool chunked = false;
  std::string etag;
  std::string lastModified;
  std::string contentRange;
  std::string location;
  std::string acceptRanges;

  // One header line ("Name: value\r\n"); lines that name no field the session needs are skipped.
  void add(std::string_view line);

  // The validator for If-Range: a strong ETag, else the Last-Modified date; empty when neither.
  std::string validator() const;
  // The ETag when it is a strong entity-tag, else empty: what ties the ranges of one resource
  // together.
  std::string strongEtag() const;
  // An ETag came that is not an entity-tag (unquoted, say): it is ignored as a validator.
  bool hasMalformedEtag() const;
  // The server said it answers byte ranges.
  bool acceptsByteRanges() const;
  // The body's length as the response declares it; nothing for a chunked or unsized body.
  std::optional<std::int64_t> declaredLength() const;
};

// True for the status line that starts a response ("HTTP/1.1 200 OK", "HTTP/2 206").
bool isStatusLine(std::string_view line);
// True for the empty line that ends a header block.
bool isEndOfHeader(std::string_view line);

}  // namespace corvane::platform::detail
