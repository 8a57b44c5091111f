/*
 * Serves one bucket from memory over HTTPS and checks signed requests by computing their AWS
 * Signature Version 4 afresh. Uploads and reads both enter handle, which finds the key, turns away
 * bad signatures and unsigned uploads, passes the rest to put or get, and records the outcome.
 * Handlers run on httplib's threads while the test inspects or changes the store from its own, so
 * the objects, the request log and the planned failures share one mutex. The constructor returns
 * once the server is running; the destructor stops it and joins its thread.
 */
#include "tests/support/object_store/s3_test_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "platform/crypto/sha256.h"

namespace corvane::testing {
namespace {

std::string lowercase(std::string text) {
  for (char& c : text) {
    // tolower is undefined for negative values, which a plain char above 127 can have, hence the
    // cast to unsigned char.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    // The high four bits come first, so byte 0x1f gives "1f" and a leading zero is kept.
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0f];
  }
  return text;
}

// Returns the raw digest, not hexadecimal, because the key derivation feeds each result in as the
// next key. The digest may hold zero bytes, so its length is passed along.
std::string hmacSha256(const std::string& key, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest,
           &length) == nullptr) {
    throw std::runtime_error("HMAC failed");
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  return hex(digest, length);
}

// A header value as the signature canonicalises it: trimmed, inner runs of spaces made one.
std::string canonicalValue(const std::string& value) {
  std::string text;
  bool space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      // A run of blanks is just remembered here and written as one space before the next
      // character. Leading blanks find text empty and trailing ones find no next character, so "
      // a   b " gives "a b".
      space = !text.empty();
      continue;
    }
    if (space) {
      text += ' ';
      space = false;
    }
    text += c;
  }
  return text;
}

// Empty parts are kept: "a//b" split at '/' gives "a", "" and "b", and a text without the
// separator comes back as one part. The callers' checks on the number and place of parts rely on
// this.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) {
      return parts;
    }
    start = end + 1;
  }
}

// "Name=value" parts of the Authorization field after its algorithm.
std::map<std::string, std::string> authorizationParts(const std::string& field) {
  std::map<std::string, std::string> parts;
  const auto space = field.find(' ');
  // Clients may write a space after each comma; canonicalValue removes it, so that the names match
  // exactly.
  for (std::string part : split(field.substr(space + 1), ',')) {
    part = canonicalValue(part);
    // Splits at the first equals sign, so a later one stays in the value. A part without one is
    // left out, and the caller then finds the name missing.
    const auto equals = part.find('=');
    if (equals != std::string::npos) {
      parts[part.substr(0, equals)] = part.substr(equals + 1);
    }
  }
  return parts;
}

std::string errorDocument(const std::string& code, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>" +
         message + "</Message></Error>";
}

}  // namespace

// Field names are compared without regard to case; of several fields with the same name, the first
// recorded one is returned.
std::optional<std::string> StoreRequest::header(const std::string& name) const {
  for (const auto& [field, value] : headers) {
    if (lowercase(field) == lowercase(name)) {
      return value;
    }
  }
  return std::nullopt;
}

struct S3TestServer::Implementation {
  Implementation(const ServerCredentials& credentials, std::filesystem::path trust,
                 std::string bucketName, std::string key, std::string secret)
      : server(credentials.certificate.c_str(), credentials.privateKey.c_str()),
        trustFile(std::move(trust)),
        bucket(std::move(bucketName)),
        accessKeyId(std::move(key)),
        secretAccessKey(std::move(secret)) {}

  httplib::SSLServer server;
  std::filesystem::path trustFile;
  std::string bucket;
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string region = "us-east-1";
  int port = 0;

  // Guards objects, requests and failingPuts. The strings and the port above are set before the
  // listener thread starts and are just read afterwards, so handlers use them without the lock.
  mutable std::mutex mutex;
  std::map<std::string, StoredObject> objects;
  std::vector<StoreRequest> requests;
  // The status with which the next PUT of a key is to fail; put removes the entry when it uses it.
  std::map<std::string, int> failingPuts;

  // Why the signature of `request` does not hold, or nothing when it does.
  std::optional<std::string> signatureProblem(const httplib::Request& request) const {
    const std::string authorization = request.get_header_value("Authorization");
    if (authorization.rfind("AWS4-HMAC-SHA256 ", 0) != 0) {
      return "not an AWS4-HMAC-SHA256 signature";
    }
    const auto parts = authorizationParts(authorization);
    const auto credential = parts.find("Credential");
    const auto signedNames = parts.find("SignedHeaders");
    const auto signature = parts.find("Signature");
    if (credential == parts.end() || signedNames == parts.end() || signature == parts.end()) {
      return "an incomplete Authorization field";
    }
    // The credential reads KEYID/YYYYMMDD/REGION/s3/aws4_request, which makes five parts.
    const auto scope = split(credential->second, '/');
    if (scope.size() != 5 || scope[0] != accessKeyId) {
      return "an unknown access key";
    }
    const std::string date = request.get_header_value("x-amz-date");
    // The date has the form YYYYMMDDTHHMMSSZ, 16 characters, and its first eight must be the day
    // in the scope, because the signing key is derived from that day.
    if (date.size() != 16 || scope[1] != date.substr(0, 8) || scope[2] != region ||
        scope[3] != "s3" || scope[4] != "aws4_request") {
      return "a credential scope for another date, region or service: " + credential->second;
    }
    std::tm parsed{};
    if (::strptime(date.c_str(), "%Y%m%dT%H%M%SZ", &parsed) == nullptr) {
      return "an unreadable x-amz-date";
    }
    // timegm reads the fields as UTC, as the final Z says; mktime would shift them by the
    // machine's time zone.
    const std::time_t when = ::timegm(&parsed);
    // The limit holds both ways: 900 seconds early or late passes, 901 does not.
    if (std::abs(std::difftime(when, std::time(nullptr))) > 15 * 60) {
      return "an x-amz-date more than 15 minutes away";
    }
    if (!request.has_header("x-amz-content-sha256")) {
      return "no x-amz-content-sha256";
    }
    const std::string payload = request.get_header_value("x-amz-content-sha256");
    // The body is hashed for PUT alone. For other methods the declared value is still covered by
    // the signature, as the last line of the canonical request.
    if (request.method == "PUT" && payload != platform::sha256Hex(request.body)) {
      return "an x-amz-content-sha256 that is not the body's SHA-256";
    }
    const auto names = split(signedNames->second, ';');
    // The names are compared as the client listed them, so they must be in lower case.
    for (const char* required : {"host", "x-amz-date", "x-amz-content-sha256"}) {
      if (std::find(names.begin(), names.end(), required) == names.end()) {
        return std::string("an unsigned ") + required;
      }
    }
    // An x-amz- field outside the signature is refused, so an x-amz-acl or x-amz-meta- field that
    // put stores is one the client signed.
    for (const auto& [name, value] : request.headers) {
      const std::string lower = lowercase(name);
      if (lower.rfind("x-amz-", 0) == 0 &&
          std::find(names.begin(), names.end(), lower) == names.end()) {
        return "an unsigned " + lower;
      }
    }
    std::string canonicalHeaders;
    for (const std::string& name : names) {
      if (!request.has_header(name.c_str())) {
        return "a signed header that was not sent: " + name;
      }
      std::string joined;
      // httplib's header map ignores case, so the lower-case name finds the field however it was
      // sent. Several fields of one name are joined by commas: "a" and "b" give "a,b".
      const auto values = request.headers.equal_range(name);
      for (auto value = values.first; value != values.second; ++value) {
        joined += (joined.empty() ? "" : ",") + canonicalValue(value->second);
      }
      canonicalHeaders += name + ":" + joined + "\n";
    }
    if (!request.params.empty()) {
      return "a query, which this store does not take";
    }
    // The empty line after the path is the place of the query, which is empty because queries were
    // refused above. Each header line ends with a line break, so the one added after them makes
    // the blank line before the list of names.
    const std::string canonicalRequest = request.method + "\n" + request.path + "\n" + "\n" +
                                         canonicalHeaders + "\n" + signedNames->second + "\n" +
                                         payload;
    const std::string scopeText = scope[1] + "/" + region + "/s3/aws4_request";
    const std::string toSign = "AWS4-HMAC-SHA256\n" + date + "\n" + scopeText + "\n" +
                               platform::sha256Hex(canonicalRequest);
    // Each step uses the previous digest as its key, which binds the signing key to one day,
    // region and service. The order must match the client's, or no signature agrees.
    std::string key = hmacSha256("AWS4" + secretAccessKey, scope[1]);
    key = hmacSha256(key, region);
    key = hmacSha256(key, "s3");
    key = hmacSha256(key, "aws4_request");
    const std::string expected = hmacSha256(key, toSign);
    const std::string computed =
        hex(reinterpret_cast<const unsigned char*>(expected.data()), expected.size());
    // The client sends its signature as lower-case hexadecimal, the form hex gives.
    if (computed != signature->second) {
      return "a signature that does not match";
    }
    return std::nullopt;
  }

  // Takes the mutex itself, so it must be called after put or get has returned and released it:
  // std::mutex cannot be locked twice by one thread.
  void record(const httplib::Request& request, int status, bool anonymous, bool valid,
              const std::string& refusal) {
    StoreRequest seen{request.method, request.path, status, anonymous, valid, refusal, {}};
    for (const auto& [name, value] : request.headers) {
      seen.headers.emplace_back(name, value);
    }
    std::lock_guard lock(mutex);
    requests.push_back(std::move(seen));
  }

  static void refuse(httplib::Response& response, int status, const std::string& code,
                     const std::string& message) {
    response.status = status;
    response.set_content(errorDocument(code, message), "application/xml");
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    // Ranges are not this store's business; httplib must not cut a body by itself.
    const_cast<httplib::Request&>(request).ranges.clear();
    const bool anonymous = !request.has_header("Authorization");
    const std::string pathStyle = "/" + bucket + "/";
    std::string key;
    // "/BUCKET/a/b" and, for an unsigned read, plain "/a/b" both give the key "a/b". The form with
    // the bucket is tried first, for signed and unsigned requests alike.
    if (request.path.rfind(pathStyle, 0) == 0) {
      key = request.path.substr(pathStyle.size());
    } else if (anonymous && request.method != "PUT" && request.path.size() > 1) {
      key = request.path.substr(1);  // the public view at the root
    } else {
      refuse(response, 404, "NoSuchBucket", "The specified bucket does not exist");
      record(request, response.status, anonymous, false, "no such bucket");
      return;
    }
    // The signature is checked before the key is looked up, so a badly signed request gets 403
    // whether or not the object exists.
    if (!anonymous) {
      if (const auto problem = signatureProblem(request)) {
        refuse(response, 403, "SignatureDoesNotMatch", *problem);
        record(request, 403, false, false, *problem);
        return;
      }
    } else if (request.method == "PUT") {
      refuse(response, 403, "AccessDenied", "Access Denied");
      record(request, 403, true, false, "anonymous PUT");
      return;
    }
    if (request.method == "PUT") {
      put(request, response, key);
    } else {
      get(request, response, key, anonymous);
    }
    // Signed requests that reach this line have passed the check, so valid is simply the opposite
    // of anonymous. A missing key or a planned failure shows in the status, with the refusal text
    // left empty.
    record(request, response.status, anonymous, !anonymous, "");
  }

  void put(const httplib::Request& request, httplib::Response& response, const std::string& key) {
    StoredObject object;
    object.body = request.body;
    object.contentType = request.get_header_value("Content-Type");
    object.cacheControl = request.get_header_value("Cache-Control");
    object.acl = request.get_header_value("x-amz-acl");
    for (const auto& [name, value] : request.headers) {
      const std::string lower = lowercase(name);
      // The whole lower-case field name is the metadata key, so get can send it back as a header
      // unchanged.
      if (lower.rfind("x-amz-meta-", 0) == 0) {
        object.metadata[lower] = value;
      }
    }
    std::lock_guard lock(mutex);
    // After failNextPut("a", 500), the first PUT of "a" gets 500 and leaves any stored object as
    // it was; a retry is stored, because the entry is erased here.
    if (const auto failing = failingPuts.find(key); failing != failingPuts.end()) {
      refuse(response, failing->second, "InternalError", "We encountered an internal error");
      failingPuts.erase(failing);
      return;
    }
    // The ETag must be computed before the object is moved into the map, since the move may leave
    // its body empty.
    response.set_header("ETag", "\"" + md5Hex(object.body) + "\"");
    objects[key] = std::move(object);
    response.status = 200;
  }

  void get(const httplib::Request& request, httplib::Response& response, const std::string& key,
           bool anonymous) {
    // Held to the end of the method, because object below refers into the map and a PUT on another
    // thread could replace it.
    std::lock_guard lock(mutex);
    const auto found = objects.find(key);
    if (found == objects.end()) {
      refuse(response, 404, "NoSuchKey", "The specified key does not exist.");
      return;
    }
    const StoredObject& object = found->second;
    // A signed request may read any object; an unsigned one needs the ACL "public-read" on it. A
    // missing key has already given 404 to both.
    if (anonymous && object.acl != "public-read") {
      refuse(response, 403, "AccessDenied", "Access Denied");
      return;
    }
    (void)request;
    response.status = 200;
    response.set_header("ETag", "\"" + md5Hex(object.body) + "\"");
    if (!object.cacheControl.empty()) {
      response.set_header("Cache-Control", object.cacheControl);
    }
    for (const auto& [name, value] : object.metadata) {
      response.set_header(name.c_str(), value);
    }
    response.set_content(object.body,
                         object.contentType.empty() ? "binary/octet-stream" : object.contentType);
  }
};

S3TestServer::S3TestServer(const ServerCredentials& credentials,
                           const std::filesystem::path& trustFile, std::string bucket,
                           std::string accessKeyId, std::string secretAccessKey)
    : implementation_(std::make_unique<Implementation>(credentials, trustFile, std::move(bucket),
                                                       std::move(accessKeyId),
                                                       std::move(secretAccessKey))) {
  httplib::SSLServer& server = implementation_->server;
  // httplib does not throw when the certificate or key fails to load; the server just reports
  // itself invalid.
  if (!server.is_valid()) {
    throw std::runtime_error("the object store cannot load its certificate");
  }
  server.set_tcp_nodelay(true);
  // httplib reads Range fields with a pattern built on first use: built here, before its threads.
  httplib::Ranges warmUp;
  httplib::detail::parse_range_header("bytes=0-0", warmUp);
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    implementation_->handle(request, response);
  };
  // The pattern matches every path, so handle alone decides what a path means. httplib also sends
  // HEAD requests to the Get handler.
  server.Put(".*", handler);
  server.Get(".*", handler);
  // The system picks a free port here, before the listener thread starts, so origin() needs no
  // wait for the port.
  implementation_->port = server.bind_to_any_port("127.0.0.1");
  if (implementation_->port <= 0) {
    throw std::runtime_error("the object store cannot bind a port");
  }
  // listen_after_bind blocks until stop(), so it needs a thread of its own.
  listener_ = std::thread([&server] { server.listen_after_bind(); });
  // stop() does nothing to a server that is not listening yet.
  while (!server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

S3TestServer::~S3TestServer() {
  // stop() makes listen_after_bind return, which lets the join finish. The join must come before
  // implementation_ is destroyed, because the handlers use it.
  implementation_->server.stop();
  if (listener_.joinable()) {
    listener_.join();
  }
}

std::string S3TestServer::origin() const {
  return "https://127.0.0.1:" + std::to_string(implementation_->port);
}

ObjectStoreAccess S3TestServer::access() const {
  ObjectStoreAccess access;
  access.endpoint = origin();
  access.bucket = implementation_->bucket;
  access.region = implementation_->region;
  access.accessKeyId = implementation_->accessKeyId;
  access.secretAccessKey = implementation_->secretAccessKey;
  access.trustFile = implementation_->trustFile;
  // The same origin serves as the public one, since handle also takes unsigned reads with the key
  // at the root.
  access.publicOrigin = origin();
  return access;
}

// Returns a copy made under the lock, so a test can walk through it while requests still arrive.
std::map<std::string, StoredObject> S3TestServer::objects() const {
  std::lock_guard lock(implementation_->mutex);
  return implementation_->objects;
}

std::optional<StoredObject> S3TestServer::object(const std::string& key) const {
  std::lock_guard lock(implementation_->mutex);
  const auto found = implementation_->objects.find(key);
  if (found == implementation_->objects.end()) {
    return std::nullopt;
  }
  return found->second;
}

// Skips the signature check, the planned failures and the request log. Unsigned clients can read
// the object just if its acl is "public-read".
void S3TestServer::putDirectly(const std::string& key, StoredObject object) {
  std::lock_guard lock(implementation_->mutex);
  implementation_->objects[key] = std::move(object);
}

std::vector<StoreRequest> S3TestServer::requests() const {
  std::lock_guard lock(implementation_->mutex);
  return implementation_->requests;
}

// The key is written without the bucket or a leading slash, as handle derives it. A second call
// before the PUT replaces the status; it does not plan two failures.
void S3TestServer::failNextPut(const std::string& key, int status) {
  std::lock_guard lock(implementation_->mutex);
  implementation_->failingPuts[key] = status;
}

}  // namespace corvane::testing
