// The texts that place a release in a tree: a version and a storage base URL the installer accepts.
// The paths themselves are the release layout's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/architecture.h"
#include "release/release_layout.h"

namespace corvane::release_tool {

// Three dot-separated decimal numbers, at most 64 bytes: the versions the installer accepts. Only
// such a text is ever used as a path component.
bool isReleaseVersion(std::string_view version);
// An https origin without path, query, fragment or trailing slash, as the storage base URL must be.
bool isHttpsOrigin(std::string_view text);

// Where the statement over `manifestBytes` lies in a tree whose manifest file is `manifestFile`:
// "<manifestFile>.statements/<SHA-256 of the bytes>".
std::filesystem::path statementFileFor(const std::filesystem::path& manifestFile,
                                       std::string_view manifestBytes);

// Where trees written before statements were addressed by the manifest's digest kept the one
// statement of a manifest: "<manifestFile>.statement". Read only, for its revocation list.
std::filesystem::path earlierStatementFileFor(const std::filesystem::path& manifestFile);

}  // namespace corvane::release_tool
