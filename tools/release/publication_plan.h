// What publishing a release tree sends, and in which order: every archive, then every statement,
// then every manifest, so that no object reaches the served place before what it refers to. Each
// object carries the Content-Type and Cache-Control the site configurations give its path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::release_tool {

enum class ObjectKind { archive, statement, manifest };

std::string_view nameOf(ObjectKind kind);

struct PlannedObject {
  ObjectKind kind;
  std::string key;             // the path below the tree's root, with '/' ("api/desktop/...")
  std::filesystem::path file;  // inside the tree
  std::uintmax_t size = 0;
  std::string sha256;  // of the file's bytes, in hex
  std::string contentType;
  std::string cacheControl;
};

// The tree's objects in publishing order (archives, statements, manifests; each kind by key).
// Throws ReleaseError, before anything is sent, when the tree holds something that is not part
// of a release (files whose name starts with a dot are left out), a manifest the installer would
// not decode, a manifest whose archive or statement is not in the tree, or an archive whose size
// or SHA-256 differs from its manifest's.
std::vector<PlannedObject> planPublication(const std::filesystem::path& tree);

}  // namespace corvane::release_tool
