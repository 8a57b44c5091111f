/*
 * Validates text with libcurl's URL parser but stores the caller's own spelling, so nothing
 * libcurl normalises reaches the value. The other methods work on that stored text directly and do
 * not parse it again.
 */
#include "foundation/url.h"

#include <curl/curl.h>

#include <memory>

namespace corvane {
namespace {

struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlStringFree {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> part(CURLU* handle, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(handle, which, &raw, 0) != CURLUE_OK || raw == nullptr) {
    return std::nullopt;
  }
  // libcurl allocated this text, so curl_free must release it, even when the copy below throws.
  std::unique_ptr<char, CurlStringFree> owned(raw);
  return std::string(owned.get());
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  std::unique_ptr<CURLU, UrlHandleFree> handle(curl_url());
  if (!handle) {
    return std::nullopt;
  }
  const std::string copy(text);
  // Only absolute URLs with an explicit scheme; no guessing, no default scheme, no whitespace.
  if (copy.find_first_of(" \t\r\n") != std::string::npos ||
      curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return std::nullopt;
  }
  if (!part(handle.get(), CURLUPART_SCHEME) || !part(handle.get(), CURLUPART_HOST)) {
    return std::nullopt;
  }
  return Url(copy);
}

std::string Url::scheme() const {
  const auto colon = text_.find(':');
  return colon == std::string::npos ? std::string() : text_.substr(0, colon);
}

Url Url::appendingPathComponent(std::string_view component) const {
  std::string joined = text_;
  if (joined.empty() || joined.back() != '/') {
    joined += '/';
  }
  while (!component.empty() && component.front() == '/') {
    component.remove_prefix(1);
  }
  joined += component;
  return Url(std::move(joined));
}

}  // namespace corvane
