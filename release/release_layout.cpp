/*
 * Builds the relative paths of a release and joins the archive's path to the storage base URL.
 */
#include "release/release_layout.h"

namespace corvane {

std::string manifestEndpoint(MacArchitecture architecture) {
  return std::string(manifestEndpointFolder) + std::string(architecture.rawValue());
}

std::string archiveLocation(std::string_view version, MacArchitecture architecture) {
  const std::string family(architecture.rawValue());
  return std::string(archivesFolder) + std::string(version) + "/mac/" + family + "/Corvane-" +
         family + ".zip";
}

std::string archiveUrl(std::string_view storageBaseUrl, std::string_view version,
                       MacArchitecture architecture) {
  // The slash is added unconditionally: a base URL that ends in one yields two, and validation
  // compares the address exactly.
  return std::string(storageBaseUrl) + "/" + archiveLocation(version, architecture);
}

}  // namespace corvane
