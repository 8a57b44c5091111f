// The head of one response as the session's transfers see it: where libcurl's header callback
// starts and ends it, and the header fields the session acts on, read with libcurl's own header
// API once the head is complete. The transfer and its range legs share it. Internal to
// platform/url.
#pragma once

#include <curl/curl.h>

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

  // The fields of the last response `easy` received, as libcurl keeps them (the final response's
  // header fields, not those of an interim 1xx one nor trailers).
  static ResponseHead read(CURL* easy);

  // The validator for If-Range: a strong ETag, else the Last-Modified date; empty when neither.
  std::string validator() const;
  // The ETag when it is strong, else empty: what ties the ranges of one resource together.
  std::string strongEtag() const;
  // The server said it answers byte ranges.
  bool acceptsByteRanges() const;
  // The body's length as the response declares it; nothing for a chunked or unsized body.
  std::optional<std::int64_t> declaredLength() const;
};

// Follows the lines libcurl's header callback hands over for one transfer and says when the final
// response's head is complete: a status line starts a response, the empty line ends its head, an
// interim (1xx) response is skipped, and what comes after the final head (trailer fields) belongs
// to no head. Used on the transfer's thread only.
class ResponseHeadFraming {
 public:
  enum class Line {
    inHead,          // a line of a head still being received, or of an interim response
    endOfFinalHead,  // the final response's head is complete: head() and status() hold it
    afterFinalHead,  // a trailer field after the body
  };

  Line take(std::string_view line, CURL* easy);
  bool complete() const { return complete_; }
  const ResponseHead& head() const { return head_; }
  long status() const { return status_; }

 private:
  bool complete_ = false;
  long status_ = 0;
  ResponseHead head_;
};

}  // namespace corvane::platform::detail
