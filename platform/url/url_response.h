// The head of a response as a URL session reports it.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/url.h"

namespace corvane::platform {

struct UrlResponse {
  bool isHttp = false;
  long statusCode = 0;
  // The address the response came from; redirects are never followed, so it is the request's.
  std::optional<Url> url;
  // This response's Content-Length; -1 when the server did not say.
  std::int64_t expectedContentLength = -1;
};

}  // namespace corvane::platform
