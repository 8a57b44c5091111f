// An S3-compatible object store inside the test process (cpp-httplib on OpenSSL, 127.0.0.1, an
// ephemeral port), holding one bucket in memory. It answers path-style PUT, HEAD and GET of
// objects as S3 does, and checks every signed request honestly: the AWS Signature Version 4 is
// computed again from what arrived (the headers its SignedHeaders name, OpenSSL's HMAC-SHA256)
// with the one key pair it knows; every x-amz-* field must be signed; the date must be within 15
// minutes; x-amz-content-sha256 must be sent and, for a PUT, be the body's SHA-256. Objects are
// private unless put with x-amz-acl: public-read. Anonymous GETs of "/KEY" read public objects
// at the root, as a website endpoint or a cache in front of a bucket serves them.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/https/certificate_authority.h"
#include "tests/support/object_store/object_store.h"

namespace corvane::testing {

struct StoredObject {
  std::string body;
  std::string contentType;
  std::string cacheControl;
  std::string acl;                              // "public-read", or empty: private
  std::map<std::string, std::string> metadata;  // x-amz-meta-* fields, names in lower case
};

// One request as the store saw it.
struct StoreRequest {
  std::string method;
  std::string path;
  int status = 0;
  bool anonymous = false;  // no Authorization field
  bool signatureValid = false;
  std::string refusal;  // why a signed request was refused, when it was
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> header(const std::string& name) const;
};

class S3TestServer {
 public:
  // Serves `bucket` for the key pair, with certificates of `credentials` (naming 127.0.0.1).
  S3TestServer(const ServerCredentials& credentials, const std::filesystem::path& trustFile,
               std::string bucket = "releases", std::string accessKeyId = "AKIDTESTSTORE0001",
               std::string secretAccessKey = "test/secret:with+colon=");
  ~S3TestServer();
  S3TestServer(const S3TestServer&) = delete;
  S3TestServer& operator=(const S3TestServer&) = delete;

  // "https://127.0.0.1:PORT", for the S3 interface and the public view at the root alike.
  std::string origin() const;
  ObjectStoreAccess access() const;

  // Every object under `prefix` + "/" (or every one), by key.
  std::map<std::string, StoredObject> objects() const;
  std::optional<StoredObject> object(const std::string& key) const;
  void putDirectly(const std::string& key, StoredObject object);
  std::vector<StoreRequest> requests() const;
  // The next PUT of `key` is answered with `status` and stores nothing.
  void failNextPut(const std::string& key, int status);

 private:
  struct Implementation;
  std::unique_ptr<Implementation> implementation_;
  std::thread listener_;
};

}  // namespace corvane::testing
