// The URL-loading error code for a libcurl result. Internal to platform/url.
#pragma once

#include <curl/curl.h>

#include "foundation/errors.h"
#include "platform/url/url_loading_error.h"

namespace corvane::platform::detail {

UrlErrorCode urlErrorCode(CURLcode result);

}  // namespace corvane::platform::detail
