// Where a release lives: the addresses the installer asks for and the matching files of a release
// tree as the web server serves it (the tree's root is the server's document root).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/architecture.h"

namespace corvane::release_tool {

// The manifest endpoint of a family, relative to the origin and to the tree's root:
// "api/desktop/install/v2/mac/arm64".
std::filesystem::path manifestPathInTree(MacArchitecture architecture);
// The archive of a release, relative to the storage base URL and to the tree's root:
// "desktop/releases/3.1.4/mac/arm64/Corvane-arm64.zip".
std::filesystem::path archivePathInTree(std::string_view version, MacArchitecture architecture);
// The only archive address the installer accepts for a release: the storage base URL, a slash and
// archivePathInTree().
std::string archiveUrl(std::string_view storageBaseUrl, std::string_view version,
                       MacArchitecture architecture);

// Three dot-separated decimal numbers, at most 64 bytes: the versions the installer accepts. Only
// such a text is ever used as a path component.
bool isReleaseVersion(std::string_view version);
// An https origin without path, query, fragment or trailing slash, as the storage base URL must be.
bool isHttpsOrigin(std::string_view text);

}  // namespace corvane::release_tool
