// Asking the origin which release to install: one direct, small HTTPS answer, the server's two
// ways of saying that this installer is too old, then decoding and validation of the manifest.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

#include "engine/installer.h"
#include "foundation/failure.h"
#include "platform/url/url_session.h"

namespace corvane {
namespace {

constexpr std::size_t bodyLimit = 16384;
constexpr std::string_view outdatedKey = "INSTALLER_OUTDATED";

// The refusal body {"errorKey": "..."}: its key, or nothing when the body is not one.
std::optional<std::string> refusalKey(std::string_view body) {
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

InstallerManifest MacInstaller::readManifest(MacArchitecture architecture,
                                             platform::UrlSession& session) {
  const Url address = origin_.appendingPathComponent("api/desktop/install/v2/mac/" +
                                                     std::string(architecture.rawValue()));
  platform::UrlRequest request(address);
  request.cachePolicy = platform::CachePolicy::reloadIgnoringLocalCacheData;

  const std::unique_ptr<platform::ByteStream> stream = session.bytes(request);
  const platform::UrlResponse response = stream->response();
  if (!response.isHttp) {
    throwFailure(InstallerFailure::failed);
  }
  if (!response.url || *response.url != address) {
    throwFailure(InstallerFailure::failed);
  }
  if (response.statusCode == 410) {
    throwFailure(InstallerFailure::outdated);  // the body is not read
  }

  std::string body;
  std::string chunk;
  while (stream->nextChunk(chunk)) {
    for (const char byte : chunk) {
      if (body.size() >= bodyLimit) {
        throwFailure(InstallerFailure::failed);
      }
      body.push_back(byte);
    }
  }
  return decodeManifest(body, response.statusCode, architecture);
}

InstallerManifest MacInstaller::decodeManifest(std::string_view body, long status,
                                               MacArchitecture architecture) const {
  if (status == 410) {
    throwFailure(InstallerFailure::outdated);
  }
  // Honoured whatever the status: a refusal may come with 200 as well as with an error status.
  if (refusalKey(body) == outdatedKey) {
    throwFailure(InstallerFailure::outdated);
  }
  if (status != 200) {
    throwFailure(InstallerFailure::failed);
  }
  InstallerManifest manifest = InstallerManifest::decode(body);
  manifest.validate(architecture, environment().settings.storageBaseUrl);
  return manifest;
}

}  // namespace corvane
