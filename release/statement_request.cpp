/*
 * Builds the statement's address from the manifest's own address and the digest of its body, asks
 * the given session for it and returns the bytes unparsed. The answer is checked from the outside
 * in: HTTP first, then the sender, then the status, then the length while the body arrives. A
 * check that fails throws, so a returned string has passed them all; it may still be empty.
 */
#include "release/statement_request.h"

#include "foundation/failure.h"
#include "platform/crypto/sha256.h"
#include "release/statement_location.h"

namespace corvane {

Url releaseStatementAddress(const ManifestAnswer& manifest) {
  const std::string text =
      statementLocationFor(manifest.address.absoluteString(), platform::sha256Hex(manifest.body));
  const auto parsed = Url::parse(text);
  if (!parsed) {
    throwFailure(InstallerFailure::failed, "the release statement's address " + text + " for " +
                                               manifest.address.absoluteString() + " is not a URL");
  }
  return *parsed;
}

std::string fetchReleaseStatement(const ManifestAnswer& manifest, platform::UrlSession& session) {
  const Url address = releaseStatementAddress(manifest);
  platform::UrlRequest request(address);
  request.cachePolicy = platform::CachePolicy::reloadIgnoringLocalCacheData;

  const std::unique_ptr<platform::ByteStream> stream = session.bytes(request);
  const platform::UrlResponse response = stream->response();
  if (!response.isHttp) {
    throwFailure(InstallerFailure::failed, "the release statement's answer from " +
                                               address.absoluteString() + " is not HTTP");
  }
  // Compared before the status, so an answer from elsewhere is reported as such even when its
  // status is 200 or 404. An answer that names no address is refused too.
  if (!response.url || *response.url != address) {
    throwFailure(InstallerFailure::failed,
                 "the release statement's answer came from another address than " +
                     address.absoluteString());
  }
  if (response.statusCode == 404 || response.statusCode == 410) {
    throwFailure(InstallerFailure::failed,
                 "the release statement is missing: " + address.absoluteString() + " answered " +
                     std::to_string(response.statusCode));
  }
  if (response.statusCode != 200) {
    // A redirect arrives here as the final answer: it is never followed.
    throwFailure(InstallerFailure::failed, "the release statement request to " +
                                               address.absoluteString() + " was answered with " +
                                               std::to_string(response.statusCode));
  }
  std::string body;
  std::string chunk;
  while (stream->nextChunk(chunk)) {
    // Checked before appending, so the body never exceeds the limit and the subtraction cannot
    // wrap below zero. With 16000 bytes held, a chunk of 384 still fits and one of 385 is refused.
    if (chunk.size() > statementBodyLimit - body.size()) {
      throwFailure(InstallerFailure::failed, "the release statement from " +
                                                 address.absoluteString() + " is longer than " +
                                                 std::to_string(statementBodyLimit) + " bytes");
    }
    body += chunk;
  }
  return body;
}

}  // namespace corvane
