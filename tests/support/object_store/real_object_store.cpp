/*
 * Picks one of two real stores by StoreKind and reports which of the chosen store's programs
 * cannot be run on this machine. Each store's starting function is declared here and called
 * through startObjectStore, so callers need no store's own class.
 */
#include "tests/support/object_store/real_object_store.h"

#include <unistd.h>

namespace corvane::testing {

// These declarations must match the definitions exactly: a differing parameter would declare
// another overload and fail at link time.
std::unique_ptr<RealObjectStore> startRadosgwStore(const ServerCredentials& credentials,
                                                   const std::filesystem::path& trustFile);
std::unique_ptr<RealObjectStore> startSwiftStore(const ServerCredentials& credentials,
                                                 const std::filesystem::path& trustFile);

std::string_view nameOf(StoreKind kind) {
  return kind == StoreKind::radosgw ? "radosgw" : "swift";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in StoreKind's namespace;
// without it a parameterised test would show the value's raw form.
void PrintTo(StoreKind kind, std::ostream* out) {
  *out << nameOf(kind);
}

std::unique_ptr<RealObjectStore> startObjectStore(StoreKind kind,
                                                  const ServerCredentials& credentials,
                                                  const std::filesystem::path& trustFile) {
  return kind == StoreKind::radosgw ? startRadosgwStore(credentials, trustFile)
                                    : startSwiftStore(credentials, trustFile);
}

std::string missingStorePackages(StoreKind kind) {
  const std::vector<const char*> programs =
      kind == StoreKind::radosgw
          ? std::vector<const char*>{"/usr/bin/ceph-mon",      "/usr/bin/ceph-mgr",
                                     "/usr/bin/ceph-osd",      "/usr/bin/radosgw",
                                     "/usr/bin/radosgw-admin", "/usr/bin/monmaptool",
                                     "/usr/bin/ceph"}
          : std::vector<const char*>{
                "/usr/bin/swift-proxy-server",     "/usr/bin/swift-object-server",
                "/usr/bin/swift-container-server", "/usr/bin/swift-account-server",
                "/usr/bin/swift-ring-builder",     "/usr/bin/memcached"};
  std::string missing;
  for (const char* program : programs) {
    // Tests that the file may be executed, not just that it exists. Two misses read "not
    // installed: /usr/bin/ceph-mon, /usr/bin/ceph".
    if (::access(program, X_OK) != 0) {
      missing += std::string(missing.empty() ? "" : ", ") + program;
    }
  }
  return missing.empty() ? "" : "not installed: " + missing;
}

}  // namespace corvane::testing
