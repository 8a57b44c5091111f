// Real S3-compatible object stores from Debian's packages, each started by the test in a private
// folder on loopback ports of its own and stopped (every daemon killed and reaped) when the object
// goes: Ceph's radosgw on a one-node cluster, and OpenStack Swift with its S3 interface. They
// differ from a static web server as publishers meet them: both ignore If-Range, Swift sends its
// ETags without quotes, radosgw keeps an object private unless its PUT says public-read and
// answers a missing key with 403.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/https/certificate_authority.h"
#include "tests/support/object_store/object_store.h"
#include "tests/support/object_store/store_front.h"
#include "tests/support/release_server/release_server.h"

namespace corvane::testing {

enum class StoreKind { radosgw, swift };

std::string_view nameOf(StoreKind kind);
void PrintTo(StoreKind kind, std::ostream* out);

class RealObjectStore {
 public:
  virtual ~RealObjectStore() = default;

  // The S3 interface for corvane-release publish, and, as its public origin, the TLS front of
  // the bucket's anonymous read path mapped to the origin's root.
  virtual ObjectStoreAccess access() const = 0;
  // That read path in plain HTTP on loopback, for a cache in front of the store.
  virtual FrontedUpstream publicReadPath() const = 0;
  // Puts `body` at `key` as another upload would, readable by everyone: what the release tool
  // refuses to do to an archive, done behind its back.
  virtual void replaceObject(const std::string& key, const std::string& body) = 0;
  // The requests the public front answered, in order.
  virtual std::vector<ServedRequest> publicRequests() const = 0;
  // Seconds from the constructor's start until the store answered.
  virtual double startSeconds() const = 0;
};

// Starts the store with TLS certificates of `credentials` (naming 127.0.0.1), trusted through
// `trustFile`. Throws std::runtime_error with the daemons' logs when it does not start.
std::unique_ptr<RealObjectStore> startObjectStore(StoreKind kind,
                                                  const ServerCredentials& credentials,
                                                  const std::filesystem::path& trustFile);

// Why the store's packages are missing here (for GTEST_SKIP), or empty when they are installed.
std::string missingStorePackages(StoreKind kind);

}  // namespace corvane::testing
