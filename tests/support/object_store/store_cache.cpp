/*
 * Puts varnishd between a store's plain HTTP port and an nginx TLS front. The constructor writes
 * the VCL, starts varnishd on a free loopback port, waits until that port accepts connections and
 * then starts the front. The front gets an empty path prefix because the VCL already adds the
 * store's.
 */
#include "tests/support/object_store/store_cache.h"

#include <sys/stat.h>

#include "tests/support/object_store/store_files.h"
#include "tests/support/release_server/release_server.h"

namespace corvane::testing {

// VCL's long strings, {"..."}, may hold a double quote, so {"""} is one quote character. A bare
// abc becomes "abc", while "abc" and W/"abc" match the pattern and stay as they are.
std::string etagQuotingRule() {
  return "  if (beresp.http.ETag && beresp.http.ETag !~ {\"^(W/)?\"\"}) {\n"
         "    set beresp.http.ETag = {\"\"\"} + beresp.http.ETag + {\"\"\"};\n"
         "  }\n";
}

StoreCache::StoreCache(const ServerCredentials& credentials, const FrontedUpstream& store,
                       std::chrono::seconds statementLifetime)
    : port_(freeLoopbackPort()) {
  // varnishd's child runs as its own user and reads its working folder.
  ::chmod(state_.path().c_str(), 0755);
  // The ETag rule stands before return (deliver), which ends the subroutine, so statements get
  // quoted ETags too.
  writeStoreFile(state_ / "cache.vcl",
                 "vcl 4.1;\n"
                 "backend store {\n  .host = \"127.0.0.1\";\n  .port = \"" +
                     std::to_string(store.port) +
                     "\";\n}\n"
                     "sub vcl_recv {\n  set req.url = \"" +
                     store.pathPrefix +
                     "\" + req.url;\n}\n"
                     "sub vcl_backend_response {\n" +
                     etagQuotingRule() + "  if (bereq.url ~ \"\\.statements/\") {\n" +
                     "    set beresp.ttl = " + std::to_string(statementLifetime.count()) +
                     "s;\n    return (deliver);\n  }\n}\n");
  daemons_ = std::make_unique<StoreDaemons>(state_ / "logs");
  daemons_->start("varnishd", {"/usr/sbin/varnishd", "-F", "-n", (state_ / "work").string(), "-a",
                               "127.0.0.1:" + std::to_string(port_), "-f",
                               (state_ / "cache.vcl").string(), "-s", "malloc,64m"});
  daemons_->waitUntil(
      "varnishd", [&] { return acceptsLoopbackConnections(port_); }, std::chrono::seconds(60));
  front_ = std::make_unique<StoreFront>(credentials, FrontedUpstream{port_, ""});
}

// Members go in reverse order of declaration: front, varnishd, then the folder varnishd works in.
StoreCache::~StoreCache() = default;

}  // namespace corvane::testing
