// A bucket of an S3-compatible object store as the place a release tree is published to: each
// object PUT under the prefix and its tree path, signed with the store's access key, carrying its
// Content-Type, Cache-Control and SHA-256, and with --public-read the ACL that lets anyone read
// it (for stores that keep objects private by default).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/url.h"
#include "platform/url/object_store_request.h"
#include "tools/release/publish_destination.h"

namespace corvane::release_tool {

struct ObjectStoreTarget {
  Url endpoint;        // https origin of the store's S3 interface; objects go path-style below it
  std::string bucket;  // an S3 bucket name
  std::string prefix;  // empty, or key segments without a leading or trailing slash
  std::string region = "us-east-1";
  platform::ObjectStoreCredentials credentials;
  std::filesystem::path trustFile;  // authorities to trust instead of the system's; empty: those
  bool publicRead = false;
};

// The bucket and prefix of "s3://BUCKET[/PREFIX]"; throws ReleaseError for another text, a
// bucket name S3 refuses, or a prefix with empty, "." or ".." segments or characters beyond
// letters, digits, '-', '_', '.' and '/'.
ObjectStoreTarget objectStoreTargetOf(const std::string& destination);

// The metadata field under which each object's SHA-256 is kept, so that a later publish tells
// the same bytes from others without reading them back.
inline constexpr const char* sha256Metadata = "x-amz-meta-sha256";

std::unique_ptr<PublishDestination> objectStoreDestination(ObjectStoreTarget target);

}  // namespace corvane::release_tool
