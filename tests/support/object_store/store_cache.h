// Varnish as the content delivery network in front of a store: a TLS front (nginx), the cache
// (varnishd, HTTP only), and the store's public read path behind it. The cache quotes the bare
// ETags some stores send, as the publishing guide's rule does, so that If-Range is answered by
// the cache correctly. It keeps what the store's Cache-Control allows (a manifest's "no-cache"
// is fetched again every time), and keeps statements for a fixed time: longer than the manifest,
// as a careless cache rule would.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/https/certificate_authority.h"
#include "tests/support/object_store/store_daemons.h"
#include "tests/support/object_store/store_front.h"
#include "tests/support/temporary_directory.h"

namespace corvane::testing {

class StoreCache {
 public:
  // Throws std::runtime_error with varnishd's output when it does not start.
  StoreCache(const ServerCredentials& credentials, const FrontedUpstream& store,
             std::chrono::seconds statementLifetime = std::chrono::seconds(600));
  ~StoreCache();
  StoreCache(const StoreCache&) = delete;
  StoreCache& operator=(const StoreCache&) = delete;

  std::string origin() const { return front_->origin(); }
  // The requests the cache's front answered, in order.
  std::vector<ServedRequest> requests() const { return front_->requests(); }

 private:
  TemporaryDirectory state_;
  std::uint16_t port_;
  std::unique_ptr<StoreDaemons> daemons_;
  std::unique_ptr<StoreFront> front_;
};

// The cache rule the publishing guide gives for stores that send bare ETags, as VCL.
std::string etagQuotingRule();

}  // namespace corvane::testing
