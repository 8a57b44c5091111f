// What a URL session is asked to fetch: an https address, a cache policy, a time-out and the
// header fields to send.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/url.h"

namespace corvane::platform {

// Sessions keep no cache, so every policy fetches from the origin; the value records the caller's
// intent.
enum class CachePolicy : int {
  useProtocolCachePolicy = 0,
  reloadIgnoringLocalCacheData = 1,
};

struct UrlRequest {
  explicit UrlRequest(Url address) : url(std::move(address)) {}

  Url url;
  CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy;
  // Longest wait for further data; the session's own interval applies when it is shorter.
  std::chrono::milliseconds timeoutInterval = std::chrono::seconds(60);
  // Sent as they stand, in this order, besides the few the HTTP stack adds (Host, Accept).
  std::vector<std::pair<std::string, std::string>> headerFields;

  // Sets `field` to `value`, replacing every earlier value of it (names compare without case).
  void setValue(std::string value, std::string_view field);
  std::optional<std::string> value(std::string_view field) const;
  void removeValue(std::string_view field);

  bool operator==(const UrlRequest&) const = default;
};

}  // namespace corvane::platform
