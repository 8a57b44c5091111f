/*
 * Turns the release tree's relative locations into request paths by putting a slash in front, for
 * the architecture of the running machine; a statement's path depends on the SHA-256 of the exact
 * manifest bytes served.
 */
#include "tests/support/release_server/served_paths.h"
#include "platform/system/current_architecture.h"

#include "foundation/architecture.h"
#include "platform/crypto/sha256.h"
#include "release/statement_location.h"
#include "tools/release/release_tree.h"

namespace corvane::testing {

std::string manifestPath() {
  return "/" + manifestEndpoint(platform::currentArchitecture());
}

std::string statementPath(const std::string& manifestBytes) {
  return statementLocationFor(manifestPath(), platform::sha256Hex(manifestBytes));
}

std::string archivePath(const std::string& version) {
  return "/" + archiveLocation(version, platform::currentArchitecture());
}

}  // namespace corvane::testing
