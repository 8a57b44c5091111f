/*
 * Finds where the final response's head ends among libcurl's header lines and reads the fields
 * that the transfers act on. ResponseHeadFraming::take watches for the empty line, checks the
 * status and then fills its head once through ResponseHead::read. The fields are copied into
 * strings, so later questions about validator or length do not need the handle. parseContentRange
 * works on the copied text when a caller asks for it.
 */
#include "platform/url/response_head.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace corvane::platform::detail {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The lengths must match too. The casts are needed because tolower is undefined for negative char
// values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Accepts only a whole number that is not negative. "12a" stops before the end, an overflow sets
// the error, and "-5" parses but fails the sign check.
std::optional<std::int64_t> parseCount(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || value < 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<ContentRange> parseContentRange(std::string_view value) {
  value = trim(value);
  constexpr std::string_view unit = "bytes ";
  if (value.size() < unit.size() || !equalsIgnoringCase(value.substr(0, unit.size()), unit)) {
    return std::nullopt;
  }
  value.remove_prefix(unit.size());
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  const auto first = parseCount(value.substr(0, dash));
  // In "0-499/1234" the dash is at 1 and the slash at 5, so the three characters from 2 on give
  // 499.
  const auto last = parseCount(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) {
    return std::nullopt;
  }
  ContentRange range{*first, *last, std::nullopt};
  const std::string_view total = value.substr(slash + 1);
  if (total != "*") {
    range.total = parseCount(total);
    // The last position is inclusive, so the total must be larger: "0-499/500" is valid and
    // "0-499/499" is not.
    if (!range.total || *range.total <= *last) {
      return std::nullopt;
    }
  }
  return range;
}

namespace {

// The value of the response's field `name` (its first instance), as libcurl stores it: trimmed,
// unfolded, the later of duplicates that override. Empty when the response has none.
std::string fieldValue(CURL* easy, const char* name, std::size_t index = 0) {
  curl_header* field = nullptr;
  if (curl_easy_header(easy, name, index, CURLH_HEADER, -1, &field) != CURLHE_OK ||
      field == nullptr || field->value == nullptr) {
    return std::string();
  }
  return field->value;
}

// Every instance of `name`, as a Transfer-Encoding may be given in several fields.
bool anyFieldHolds(CURL* easy, const char* name, std::string_view token) {
  curl_header* field = nullptr;
  if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &field) != CURLHE_OK || field == nullptr) {
    return false;
  }
  // Copied out first because libcurl may overwrite the field at the next curl_easy_header call,
  // which fieldValue makes.
  const std::size_t amount = field->amount;
  for (std::size_t index = 0; index < amount; ++index) {
    const std::string value = fieldValue(easy, name, index);
    // Looks for the token anywhere in the value, so "gzip, chunked" counts.
    if (value.find(token) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

ResponseHead ResponseHead::read(CURL* easy) {
  ResponseHead head;
  if (const std::string length = fieldValue(easy, "Content-Length"); !length.empty()) {
    // A length that is not a plain count leaves contentLength empty, as if the field had not been
    // sent.
    head.contentLength = parseCount(trim(length));
  }
  head.chunked = anyFieldHolds(easy, "Transfer-Encoding", "chunked");
  head.etag = fieldValue(easy, "ETag");
  head.lastModified = fieldValue(easy, "Last-Modified");
  head.contentRange = fieldValue(easy, "Content-Range");
  head.location = fieldValue(easy, "Location");
  head.acceptRanges = fieldValue(easy, "Accept-Ranges");
  return head;
}

std::string ResponseHead::validator() const {
  // If-Range takes only strong validators; a weak ETag would never match.
  if (!etag.empty() && etag.rfind("W/", 0) != 0) {
    return etag;
  }
  return lastModified;
}

std::string ResponseHead::strongEtag() const {
  return !etag.empty() && etag.rfind("W/", 0) != 0 ? etag : std::string();
}

bool ResponseHead::acceptsByteRanges() const {
  return equalsIgnoringCase(acceptRanges, "bytes");
}

std::optional<std::int64_t> ResponseHead::declaredLength() const {
  // Chunked framing outranks a Content-Length sent beside it, so that number is not used as the
  // body's length.
  return chunked ? std::nullopt : contentLength;
}

ResponseHeadFraming::Line ResponseHeadFraming::take(std::string_view line, CURL* easy) {
  // Later lines leave the stored head and status as they are, so one object serves one final
  // response.
  if (complete_) {
    return Line::afterFinalHead;
  }
  // libcurl passes each line with its ending, so the empty line that closes a head arrives as a
  // bare line break.
  if (line != "\r\n" && line != "\n") {
    return Line::inHead;
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // For a 100 head followed by a 200 head, the first empty line returns inHead and the second
  // completes the head. Any status outside 1xx counts as final, redirects included.
  if (status >= 100 && status < 200) {
    return Line::inHead;  // an interim response; the final one follows
  }
  complete_ = true;
  status_ = status;
  head_ = ResponseHead::read(easy);
  return Line::endOfFinalHead;
}

}  // namespace corvane::platform::detail
