// One request to an S3-compatible object store over HTTPS, signed by libcurl with AWS Signature
// Version 4: a PUT of a file, a HEAD, or a GET whose body is handed on in blocks. The caller
// decides what a status means; only a request that got no answer is an error here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/url.h"

namespace corvane::platform {

// The store's access key and secret. The secret is handed to libcurl as a password of its own,
// never joined to the key with a colon (a key may hold one), and appears in no message.
struct ObjectStoreCredentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;  // sent as x-amz-security-token when not empty
};

struct ObjectStoreRequest {
  std::string method;  // "PUT", "HEAD" or "GET"
  Url url;             // https only
  std::string region;  // the signature's region ("us-east-1")
  // Sent and signed as given, in this order. Never a field with an empty value: libcurl signs it
  // but does not send it, and the store then refuses the signature.
  std::vector<std::pair<std::string, std::string>> headers;
  // PUT: the file whose bytes are the body, and their SHA-256 in hex, sent as
  // x-amz-content-sha256 (libcurl signs that value as the payload's digest but does not compute
  // it). Other methods send no body, and the digest of nothing.
  std::optional<std::filesystem::path> body;
  std::string bodySha256;
  // A PEM file of authorities to trust instead of the system's store; empty: the system's.
  std::filesystem::path trustFile;
};

struct ObjectStoreResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  // The body, unless a sink took it; at most 64 KiB of it (an error document).
  std::string body;
  std::optional<std::string> header(std::string_view lowerCaseName) const;
};

// The SHA-256 of no bytes, for requests without a body.
inline constexpr std::string_view emptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Sends `request` and waits for the answer. No redirect is followed, TLS is always verified and
// nothing asks for a compressed answer. With `sink`, a 2xx answer's body goes to it block by
// block instead of into the response. Throws UrlLoadingError when there is no answer (the
// address, a refused or broken connection, TLS, 60 s without progress) or a file cannot be read.
ObjectStoreResponse sendObjectStoreRequest(
    const ObjectStoreRequest& request, const ObjectStoreCredentials& credentials,
    const std::function<void(std::string_view)>& sink = nullptr);

}  // namespace corvane::platform
