/*
 * Finds the proxy that the environment names for https and words the messages for failures at a
 * proxy. httpsProxyFromEnvironment picks the variable and addressWithoutCredentials rebuilds its
 * value from the parts libcurl parses. Both describeProxyFailure overloads print an address only
 * in that rebuilt form. The environment is read anew at each call.
 */
#include "platform/url/proxy_environment.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace corvane::platform::detail {
namespace {

struct UrlFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct TextFree {
  void operator()(char* text) const { curl_free(text); }
};

// A part that is missing or cannot be read comes back empty. CURLU_DEFAULT_PORT fills in the port
// that the scheme implies, such as 80 for http.
std::string part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, CURLU_DEFAULT_PORT) != CURLUE_OK || text == nullptr) {
    return "";
  }
  std::unique_ptr<char, TextFree> owned(text);
  return owned.get();
}

// "scheme://host:port" of a proxy's address, without the user name or password it may carry;
// nothing when it cannot be read as an address. libcurl takes a proxy without a scheme as
// http://.
std::optional<std::string> addressWithoutCredentials(const char* value) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, value,
                           CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  const std::string host = part(url.get(), CURLUPART_HOST);
  const std::string port = part(url.get(), CURLUPART_PORT);
  // The port stays empty for a scheme without a default port that libcurl knows, and the colon is
  // then left out too.
  return part(url.get(), CURLUPART_SCHEME) + "://" + host + (port.empty() ? "" : ":" + port);
}

}  // namespace

std::optional<EnvironmentProxy> httpsProxyFromEnvironment() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
      continue;
    }
    // The first variable with a value decides even when its address cannot be read; later ones are
    // not tried.
    return EnvironmentProxy{name, addressWithoutCredentials(value)};
  }
  return std::nullopt;
}

std::string describeProxyFailure(std::string_view what, std::string_view reason,
                                 std::string_view generic) {
  const std::optional<EnvironmentProxy> proxy = httpsProxyFromEnvironment();
  if (proxy && !proxy->address) {
    return "the proxy address in " + proxy->variable + " cannot be read: " + std::string(generic);
  }
  return "the proxy " + (proxy ? *proxy->address : std::string("of the environment")) + " " +
         std::string(what) + " (" + std::string(reason) + ")" +
         (proxy ? ", set in " + proxy->variable : std::string());
}

std::string describeProxyFailure(const ProxyRoute& route, std::string_view proxy,
                                 std::string_view what, std::string_view reason) {
  // The copy supplies the terminating null that a string_view does not promise.
  const std::optional<std::string> address = addressWithoutCredentials(std::string(proxy).c_str());
  return "the proxy " + address.value_or("named by the system") + " " + std::string(what) + " (" +
         std::string(reason) + "), " + route.source().describe();
}

}  // namespace corvane::platform::detail
