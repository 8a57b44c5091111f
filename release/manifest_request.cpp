/*
 * Fetches the manifest over a URL session and reduces the answer to a validated record or an
 * exception. fetchManifest() judges the response head first, then collects the body under a fixed
 * limit and passes it with the status to decodeManifest(). That function looks for a refusal, then
 * checks the status, and decodes and validates last. readManifest() takes the same path and drops
 * the body and address.
 */
#include "release/manifest_request.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

#include "foundation/failure.h"
#include "platform/url/url_session.h"
#include "release/release_layout.h"

namespace corvane {
namespace {

// A body of exactly 16384 bytes is accepted; one byte more makes fetchManifest() throw.
constexpr std::size_t bodyLimit = 16384;
constexpr std::string_view outdatedKey = "INSTALLER_OUTDATED";

// The refusal body {"errorKey": "..."}: its key, or nothing when the body is not one.
std::optional<std::string> refusalKey(std::string_view body) {
  // With exceptions off, malformed text yields a discarded value, which is not an object. An HTML
  // error page or an empty body therefore counts as no refusal, and the status decides.
  const nlohmann::json document = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    return std::nullopt;
  }
  const auto key = document.find("errorKey");
  if (key == document.end() || !key->is_string()) {
    return std::nullopt;
  }
  return key->get<std::string>();
}

}  // namespace

Url manifestAddress(const Url& origin, MacArchitecture architecture) {
  return origin.appendingPathComponent(manifestEndpoint(architecture));
}

InstallerManifest readManifest(const Url& origin, MacArchitecture architecture,
                               platform::UrlSession& session, std::string_view storageBaseUrl) {
  return fetchManifest(origin, architecture, session, storageBaseUrl).manifest;
}

ManifestAnswer fetchManifest(const Url& origin, MacArchitecture architecture,
                             platform::UrlSession& session, std::string_view storageBaseUrl) {
  const Url address = manifestAddress(origin, architecture);
  platform::UrlRequest request(address);
  request.cachePolicy = platform::CachePolicy::reloadIgnoringLocalCacheData;

  const std::unique_ptr<platform::ByteStream> stream = session.bytes(request);
  const platform::UrlResponse response = stream->response();
  if (!response.isHttp) {
    throwFailure(InstallerFailure::failed,
                 "the manifest's answer from " + address.absoluteString() + " is not HTTP");
  }
  // An answer that carries no address is refused like one from elsewhere, before its status or
  // body can count.
  if (!response.url || *response.url != address) {
    throwFailure(InstallerFailure::failed, "the manifest's answer came from another address than " +
                                               address.absoluteString());
  }
  if (response.statusCode == 410) {
    // The body is not read.
    throwFailure(InstallerFailure::outdated, address.absoluteString() + " answered 410");
  }

  std::string body;
  std::string chunk;
  while (stream->nextChunk(chunk)) {
    // The limit is tested before each byte is stored, so `body` cannot outgrow it, however large a
    // chunk is.
    for (const char byte : chunk) {
      if (body.size() >= bodyLimit) {
        throwFailure(InstallerFailure::failed, "the manifest from " + address.absoluteString() +
                                                   " is longer than " + std::to_string(bodyLimit) +
                                                   " bytes");
      }
      body.push_back(byte);
    }
  }
  // Decoding borrows the body as a view, so it has to finish before the body is moved into the
  // answer.
  InstallerManifest manifest =
      decodeManifest(body, response.statusCode, architecture, storageBaseUrl);
  return ManifestAnswer{std::move(manifest), std::move(body), address};
}

InstallerManifest decodeManifest(std::string_view body, long status, MacArchitecture architecture,
                                 std::string_view storageBaseUrl) {
  // fetchManifest() has already thrown for this status; the test serves callers that bring their
  // own body and status.
  if (status == 410) {
    throwFailure(InstallerFailure::outdated, "the manifest request was answered with 410");
  }
  // Honoured whatever the status: a refusal may come with 200 as well as with an error status.
  if (refusalKey(body) == outdatedKey) {
    throwFailure(InstallerFailure::outdated, "the server refused this installer as outdated");
  }
  // Other success codes fail too, so a partial 206 body is never decoded as a manifest.
  if (status != 200) {
    throwFailure(InstallerFailure::failed,
                 "the manifest request was answered with status " + std::to_string(status));
  }
  InstallerManifest manifest = InstallerManifest::decode(body);
  manifest.validate(architecture, storageBaseUrl);
  return manifest;
}

}  // namespace corvane
