/*
 * Talks to an S3-compatible store over HTTP. presenceOf asks with HEAD, and with GET where that
 * does not settle it, whether an object is there; put uploads it. Both build their message with
 * request and pass it through send, which turns transport failures into ReleaseError, and then
 * judge the answer's status themselves. objectStoreTargetOf reads only the bucket and prefix from
 * a destination text; the rest of the target is the caller's to fill in before
 * objectStoreDestination takes it.
 */
#include "tools/release/object_store_destination.h"

#include <exception>
#include <regex>

#include "platform/crypto/sha256.h"
#include "platform/url/url_loading_error.h"
#include "tools/release/release_package.h"

namespace corvane::release_tool {
namespace {

// The text of an XML element of an S3 error document, or nothing.
std::string elementOf(const std::string& document, const std::string& name) {
  // A plain text search, not an XML parse: the first opening tag without attributes counts, and
  // entities stay as written.
  const std::string open = "<" + name + ">";
  const auto start = document.find(open);
  if (start == std::string::npos) {
    return "";
  }
  const auto end = document.find("</" + name + ">", start);
  if (end == std::string::npos) {
    return "";
  }
  std::string text = document.substr(start + open.size(), end - start - open.size());
  if (text.size() > 200) {
    text = text.substr(0, 200) + "...";
  }
  return text;
}

// "403 AccessDenied: Access Denied", or the status alone.
std::string answerOf(const platform::ObjectStoreResponse& response) {
  // A HEAD answer carries no body, so for presenceOf's first request this gives the status alone,
  // such as "403", and hintFor adds what help there is.
  std::string text = std::to_string(response.status);
  const std::string code = elementOf(response.body, "Code");
  const std::string message = elementOf(response.body, "Message");
  if (!code.empty()) {
    text += " " + code;
  }
  if (!message.empty()) {
    text += ": " + message;
  }
  return text;
}

class ObjectStoreDestination final : public PublishDestination {
 public:
  explicit ObjectStoreDestination(ObjectStoreTarget target) : target_(std::move(target)) {}

  std::string locationOf(const PlannedObject& object) const override {
    return "s3://" + target_.bucket + "/" + keyOf(object);
  }

  Presence presenceOf(const PlannedObject& object) override {
    const auto head = send(request("HEAD", object));
    // Only 404 means absent. Other statuses than 200 throw, because taking a 403 or 500 for absent
    // would let publish send an archive over one already there.
    if (head.status == 404) {
      return Presence::absent;
    }
    if (head.status != 200) {
      throw ReleaseError("the store answered HEAD " + locationOf(object) + " with " +
                         answerOf(head) + hintFor(head.status));
    }
    // A different length settles it without a download; a missing header settles nothing and
    // leaves it to the digest.
    const auto length = head.header("content-length");
    if (length && *length != std::to_string(object.size)) {
      return Presence::otherBytes;
    }
    if (const auto digest = head.header(sha256Metadata)) {
      return *digest == object.sha256 ? Presence::sameBytes : Presence::otherBytes;
    }
    // Put there by another tool: its bytes decide.
    platform::Sha256 digest;
    // Hashes the body block by block as the sink receives it. The status is tested before the
    // digest is used, since an error's body is not the object.
    const auto body =
        send(request("GET", object), [&digest](std::string_view block) { digest.update(block); });
    if (body.status != 200) {
      throw ReleaseError("the store answered GET " + locationOf(object) + " with " +
                         answerOf(body) + hintFor(body.status));
    }
    return digest.finishHex() == object.sha256 ? Presence::sameBytes : Presence::otherBytes;
  }

  void put(const PlannedObject& object) override {
    platform::ObjectStoreRequest put = request("PUT", object);
    put.body = object.file;
    // The plan's digest serves both the request and the metadata. The file is not hashed again
    // here, so it must not change after planning.
    put.bodySha256 = object.sha256;
    // This replaces the whole header list, so the ACL has to be appended after it.
    put.headers = {{"Content-Type", object.contentType},
                   {"Cache-Control", object.cacheControl},
                   {sha256Metadata, object.sha256}};
    if (target_.publicRead) {
      put.headers.emplace_back("x-amz-acl", "public-read");
    }
    const auto answer = send(put);
    if (answer.status != 200) {
      throw ReleaseError("the store answered PUT " + locationOf(object) + " with " +
                         answerOf(answer) + hintFor(answer.status));
    }
  }

 private:
  std::string keyOf(const PlannedObject& object) const {
    return target_.prefix.empty() ? object.key : target_.prefix + "/" + object.key;
  }

  platform::ObjectStoreRequest request(const std::string& method,
                                       const PlannedObject& object) const {
    // Nothing is percent-encoded here: prefixes accepted by objectStoreTargetOf and keys from
    // planPublication hold only characters that a URL path takes as they are.
    const std::string address =
        target_.endpoint.absoluteString() + "/" + target_.bucket + "/" + keyOf(object);
    const auto url = Url::parse(address);
    if (!url) {
      throw ReleaseError("not a URL: " + address);
    }
    platform::ObjectStoreRequest request{method, *url, target_.region,   {},
                                         {},     {},   target_.trustFile};
    return request;
  }

  platform::ObjectStoreResponse send(
      const platform::ObjectStoreRequest& request,
      const std::function<void(std::string_view)>& sink = nullptr) const {
    try {
      return platform::sendObjectStoreRequest(request, target_.credentials, sink);
    } catch (const platform::UrlLoadingError& error) {
      throw ReleaseError(std::string("the store could not be asked: ") + error.what());
    }
  }

  static std::string hintFor(long status) {
    if (status == 403) {
      return " (check the access key, the secret, the region and the bucket's permissions)";
    }
    if (status >= 300 && status < 400) {
      return " (a redirect is never followed: give the store's own endpoint and region)";
    }
    return "";
  }

  ObjectStoreTarget target_;
};

}  // namespace

ObjectStoreTarget objectStoreTargetOf(const std::string& destination) {
  static const std::string scheme = "s3://";
  if (destination.rfind(scheme, 0) != 0) {
    throw ReleaseError("not an s3://BUCKET[/PREFIX] destination: '" + destination + "'");
  }
  // After the scheme, "downloads/mac/stable/" loses its last slash and is split at index 9 into
  // the bucket "downloads" and the prefix "mac/stable".
  std::string rest = destination.substr(scheme.size());
  while (!rest.empty() && rest.back() == '/') {
    rest.pop_back();
  }
  const auto slash = rest.find('/');
  ObjectStoreTarget target;
  target.bucket = rest.substr(0, slash);
  if (slash != std::string::npos) {
    target.prefix = rest.substr(slash + 1);
  }
  static const std::regex bucket("[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]");
  if (!std::regex_match(target.bucket, bucket)) {
    throw ReleaseError("'" + target.bucket +
                       "' is not a bucket name: 3 to 63 lower-case letters, digits, dots and "
                       "hyphens");
  }
  static const std::regex segment("[A-Za-z0-9_.-]+");
  std::size_t start = 0;
  // With the prefix "mac//stable" the first part ends at 3; the next starts at 4 and ends there,
  // so it is empty and refused.
  while (!target.prefix.empty() && start <= target.prefix.size()) {
    const auto end = target.prefix.find('/', start);
    const std::string part =
        target.prefix.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The pattern lets dots through, so "." and ".." need their own test: in a URL path they mean
    // steps, not names, and could change the key.
    if (!std::regex_match(part, segment) || part == "." || part == "..") {
      throw ReleaseError("'" + target.prefix +
                         "' is not a key prefix: segments of letters, digits, '-', '_' and '.', "
                         "none empty, '.' or '..'");
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return target;
}

// Takes the target over as given; the bucket and prefix are not checked again here.
std::unique_ptr<PublishDestination> objectStoreDestination(ObjectStoreTarget target) {
  return std::make_unique<ObjectStoreDestination>(std::move(target));
}

}  // namespace corvane::release_tool
