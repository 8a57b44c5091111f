// Where a release lives: the manifest endpoint of a processor family and the archive of a version,
// as paths relative to the origin and the storage base URL, and equally to the root of a release
// tree as a static web server serves it. The installer's request and validation, the release tool
// and the test servers all use these, so that the two ends cannot drift apart.
#pragma once

#include <string>
#include <string_view>

#include "foundation/architecture.h"

namespace corvane {

// The folder of the manifest endpoints, with its trailing slash: "api/desktop/install/v2/mac/".
inline constexpr std::string_view manifestEndpointFolder = "api/desktop/install/v2/mac/";

// The folder every release's archives lie below, with its trailing slash: "desktop/releases/".
inline constexpr std::string_view archivesFolder = "desktop/releases/";

// The manifest endpoint of a family: "api/desktop/install/v2/mac/arm64".
std::string manifestEndpoint(MacArchitecture architecture);

// The archive of a release: "desktop/releases/3.1.4/mac/arm64/Corvane-arm64.zip". The family
// names both the folder and the file; the version only the folder.
std::string archiveLocation(std::string_view version, MacArchitecture architecture);

// The only archive address the installer accepts for a release: the storage base URL, a slash and
// archiveLocation().
std::string archiveUrl(std::string_view storageBaseUrl, std::string_view version,
                       MacArchitecture architecture);

}  // namespace corvane
