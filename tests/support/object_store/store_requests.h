// Requests to a store's S3 interface that the release tool never makes (making the bucket, and
// replacing an object behind the tool's back), signed with AWS Signature Version 4 by the curl
// program (whose --user cannot take an access key with a colon: the stores here use keys
// without one for these).
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/object_store/object_store.h"

namespace corvane::testing {

// PUT of the bucket; the HTTP status (0 when nothing answered).
int createSignedBucket(const ObjectStoreAccess& store, const std::filesystem::path& scratch);
// PUT of `body` at `key` with x-amz-acl: public-read; throws std::runtime_error unless 200.
void putSignedObject(const ObjectStoreAccess& store, const std::string& key,
                     const std::string& body, const std::filesystem::path& scratch);

}  // namespace corvane::testing
