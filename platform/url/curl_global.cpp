#include "platform/url/curl_global.h"

#include <curl/curl.h>

#include "foundation/errors.h"
#include "platform/url/url_loading_error.h"

namespace corvane::platform::detail {

void ensureCurlInitialized() {
  // Never cleaned up: a cancelled name resolution may still be running on a detached resolver
  // thread when the process ends.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) {
    throw UrlLoadingError(UrlErrorCode::unknown,
                          std::string("cannot initialise libcurl: ") + curl_easy_strerror(result));
  }
}

}  // namespace corvane::platform::detail
