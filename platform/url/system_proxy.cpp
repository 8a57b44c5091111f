#include "platform/url/system_proxy.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <utility>

#include "foundation/errors.h"
#include "platform/log/system_log.h"
#include "platform/process/process_runner.h"
#include "platform/process/tool_error.h"
#include "platform/url/proxy_answers.h"

namespace corvane::platform {
namespace {

struct UrlFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct TextFree {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> processVariable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

std::string hostOf(const Url& address) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  char* host = nullptr;
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, address.absoluteString().c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
    return "";
  }
  std::unique_ptr<char, TextFree> owned(host);
  return owned.get();
}

// The origin alone is what the desktop's settings are asked about: the path of the manifest or
// of an archive tells a PAC file nothing it needs, and may tell it more than it should know.
std::string originOf(const Url& address) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, address.absoluteString().c_str(), 0) != CURLUE_OK) {
    return address.absoluteString();
  }
  curl_url_set(url.get(), CURLUPART_PATH, "/", 0);
  curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
    return address.absoluteString();
  }
  std::unique_ptr<char, TextFree> owned(text);
  return owned.get();
}

std::shared_ptr<ProxyRoute> direct(ProxySource source = {}) {
  return std::make_shared<ProxyRoute>(std::move(source), std::vector<std::string>{""});
}

// The helper's output. libproxy's PAC runner (JavaScriptCore) now and then crashes as it
// starts; a helper ended by a signal is asked once more, within what is left of the deadline.
std::string runLookup(const ProxyLookup& lookup, ToolRun& run, const std::string& origin) {
  const auto deadline = std::chrono::steady_clock::now() + lookup.deadline;
  try {
    return runTool(lookup.helper, {origin}, run);
  } catch (const ToolError& error) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (error.ending() != ToolError::Ending::signalled || left.count() <= 0) {
      throw;
    }
    run.timeLimit = left;
  }
  try {
    return runTool(lookup.helper, {origin}, run);
  } catch (const ToolError& error) {
    // The whole lookup had the deadline; a second try that runs out says so.
    if (error.ending() == ToolError::Ending::timedOut) {
      throw ToolError(lookup.helper, ToolError::Ending::timedOut,
                      static_cast<int>(lookup.deadline.count() / 1000));
    }
    throw;
  }
}

}  // namespace

std::string ProxySource::describe() const {
  switch (kind) {
    case Kind::environment:
      return "set in " + detail;
    case Kind::gnome:
      return "from the GNOME settings";
    case Kind::kde:
      return "from the KDE settings";
    case Kind::pac:
      return detail == "wpad" ? std::string("from the PAC file found by WPAD")
                              : "from the PAC file at " + detail;
    case Kind::none:
      break;
  }
  return "from no setting";
}

ProxyRoute::ProxyRoute(ProxySource source, std::vector<std::string> proxies)
    : source_(std::move(source)), proxies_(std::move(proxies)) {
  if (proxies_.empty()) {
    proxies_.emplace_back();
  }
}

bool ProxyRoute::moveOn(std::size_t tried) {
  std::size_t expected = tried;
  if (tried + 1 < proxies_.size()) {
    current_.compare_exchange_strong(expected, tried + 1);
  }
  // Another connection may have moved on already, past this one.
  return current_.load() > tried;
}

std::shared_ptr<ProxyRoute> systemProxyRoute(const Url& address, const ProxyLookup& lookup) {
  if (lookup.helper.empty() || detail::environmentNamesProxy(processVariable)) {
    return nullptr;
  }
  if (detail::isLoopbackHost(hostOf(address))) {
    return direct();
  }
  ToolRun run;
  run.captureOutput = true;
  run.timeLimit = lookup.deadline;
  run.cancellation = lookup.cancellation;
  run.environment = detail::proxyHelperEnvironment(processVariable);
  const std::string origin = originOf(address);
  std::string output;
  try {
    output = runLookup(lookup, run, origin);
  } catch (const CancellationError&) {
    throw;
  } catch (const ToolError& error) {
    // The helper's output is not quoted: libproxy's answers may carry credentials.
    writeSystemLog(error.ending() == ToolError::Ending::timedOut
                       ? "The desktop's proxy settings for " + origin + " gave no answer within " +
                             std::to_string(lookup.deadline.count()) + " ms: connecting directly"
                       : "The desktop's proxy settings for " + origin +
                             " could not be read (the lookup " +
                             (error.ending() == ToolError::Ending::exited ? "exited with status "
                                                                          : "ended by signal ") +
                             std::to_string(error.value()) + "): connecting directly");
    return direct();
  } catch (const std::exception& error) {
    writeSystemLog("The desktop's proxy settings for " + origin + " could not be read (" +
                   error.what() + "): connecting directly");
    return direct();
  }
  return detail::routeFor(detail::parseHelperOutput(output));
}

}  // namespace corvane::platform
