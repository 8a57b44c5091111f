// Where `corvane-release publish` puts a release tree's objects: a folder that a web server
// serves, or a bucket of an S3-compatible object store.
#pragma once

#include <string>

#include "tools/release/publication_plan.h"

namespace corvane::release_tool {

// What the destination holds under an object's key.
enum class Presence { absent, sameBytes, otherBytes };

class PublishDestination {
 public:
  virtual ~PublishDestination() = default;

  // Where the object goes, for messages: a path, or s3://BUCKET/KEY.
  virtual std::string locationOf(const PlannedObject& object) const = 0;
  // Looks without changing anything. Throws ReleaseError when the destination cannot tell.
  virtual Presence presenceOf(const PlannedObject& object) = 0;
  // Puts the object's bytes in place, whole or not at all, with its media type and caching where
  // the destination keeps them. Throws ReleaseError.
  virtual void put(const PlannedObject& object) = 0;
};

}  // namespace corvane::release_tool
