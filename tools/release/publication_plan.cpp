/*
 * Turns a release tree on disk into the ordered list of objects to publish. planPublication walks
 * the tree, classifies each file by its path with kindOf, hashes it and gathers the results in a
 * map by key. Once the map is complete, checkManifest compares each manifest with the archive and
 * statement it depends on, and the list is sorted by kind. A problem found on the way throws
 * ReleaseError, so the caller gets a whole plan or none.
 */
#include "tools/release/publication_plan.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "foundation/architecture.h"
#include "platform/crypto/sha256.h"
#include "release/manifest.h"
#include "release/release_layout.h"
#include "release/statement_location.h"
#include "tools/release/release_package.h"
#include "tools/release/release_tree.h"
#include "tools/release/site_config.h"

namespace corvane::release_tool {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Catches a file that could not be opened. An empty file passes and gives "", because the failed
  // insertion marks `text`, not `in`.
  if (!in) {
    throw ReleaseError("cannot read " + file.string());
  }
  return text.str();
}

// The kind of object a tree path is, or nothing for a path that is not part of a release.
std::optional<ObjectKind> kindOf(const std::string& key) {
  // The back-reference makes the folder's family and the file name's agree:
  // "mac/arm64/Corvane-x64.zip" is no archive. The version group takes any run of digits and dots,
  // so isReleaseVersion has the last word.
  static const std::regex archive("desktop/releases/([0-9.]+)/mac/(arm64|x64)/Corvane-\\2\\.zip");
  static const std::regex manifest("api/desktop/install/v2/mac/(arm64|x64)");
  static const std::regex statement(
      "api/desktop/install/v2/mac/(arm64|x64)\\.statements/[0-9a-f]{64}");
  std::smatch match;
  if (std::regex_match(key, match, archive) && isReleaseVersion(match[1].str())) {
    return ObjectKind::archive;
  }
  if (std::regex_match(key, manifest)) {
    return ObjectKind::manifest;
  }
  if (std::regex_match(key, statement)) {
    return ObjectKind::statement;
  }
  return std::nullopt;
}

// Statements written before their address named the manifest's digest: the manifest's path plus
// ".statement". Installers no longer ask for them, so they are not sent.
bool isEarlierStatement(const std::string& key) {
  static const std::regex earlier("api/desktop/install/v2/mac/(arm64|x64)\\.statement");
  return std::regex_match(key, earlier);
}

void describe(PlannedObject& object) {
  switch (object.kind) {
    case ObjectKind::archive:
      object.contentType = archiveContentType;
      object.cacheControl = archiveCacheControl;
      break;
    case ObjectKind::statement:
      object.contentType = statementContentType;
      object.cacheControl = statementCacheControl;
      break;
    case ObjectKind::manifest:
      object.contentType = manifestContentType;
      object.cacheControl = manifestCacheControl;
      break;
  }
}

// A manifest may go up only when what it names goes up before it.
void checkManifest(const PlannedObject& manifestObject,
                   const std::map<std::string, PlannedObject>& objects) {
  const std::string bytes = readAll(manifestObject.file);
  InstallerManifest manifest;
  try {
    manifest = InstallerManifest::decode(bytes);
  } catch (const std::exception& error) {
    throw ReleaseError(manifestObject.file.string() + " is not a manifest: " + error.what());
  }
  const auto architecture = MacArchitecture::fromRawValue(manifest.arch);
  // An unknown family gives no architecture and must be caught before the dereference. A manifest
  // for x64 stored under the arm64 path is refused here, as its key differs from the x64 endpoint.
  if (!architecture || manifestObject.key != manifestEndpoint(*architecture)) {
    throw ReleaseError(manifestObject.file.string() + " is the manifest of '" + manifest.arch +
                       "', not of its path's family");
  }
  if (!isReleaseVersion(manifest.version)) {
    throw ReleaseError(manifestObject.file.string() + " names the version '" + manifest.version +
                       "', which the installer refuses");
  }
  const std::string archiveKey = archiveLocation(manifest.version, *architecture);
  const auto archive = objects.find(archiveKey);
  // Only the end of the URL is compared, which leaves host and prefix free. The added "/" makes
  // the match begin at a whole path segment.
  if (!manifest.url.absoluteString().ends_with("/" + archiveKey) || archive == objects.end()) {
    throw ReleaseError(manifestObject.file.string() + " names the archive " +
                       manifest.url.absoluteString() + ", which is not in the tree as " +
                       archiveKey);
  }
  // Uses the size and digest taken during the walk, so the archive is not read a second time.
  if (static_cast<std::intmax_t>(archive->second.size) != manifest.sizeBytes ||
      archive->second.sha256 != manifest.sha256) {
    throw ReleaseError(archive->second.file.string() + " is not the archive " +
                       manifestObject.file.string() + " describes (its size or SHA-256 differ)");
  }
  // The key depends on the digest of the manifest's own bytes, so after any edit to the manifest
  // the earlier statement no longer counts. What is checked here is that the statement exists, not
  // what it says.
  const std::string statementKey = statementLocationFor(manifestObject.key, manifestObject.sha256);
  if (objects.find(statementKey) == objects.end()) {
    throw ReleaseError(manifestObject.file.string() + " has no statement in the tree (" +
                       statementKey + "): sign it with corvane-release restate first");
  }
}

}  // namespace

std::string_view nameOf(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::archive:
      return "archive";
    case ObjectKind::statement:
      return "statement";
    case ObjectKind::manifest:
      return "manifest";
  }
  // Reached only for a value that is none of the enumerators.
  return "object";
}

std::vector<PlannedObject> planPublication(const fs::path& tree) {
  std::error_code error;
  if (!fs::is_directory(tree, error)) {
    throw ReleaseError(tree.string() + " is not a folder");
  }
  std::map<std::string, PlannedObject> objects;
  // Errors go into `error` instead of being thrown. A failed open or step ends the loop, and the
  // test after it keeps a partly read tree from becoming a plan.
  fs::recursive_directory_iterator walk(tree, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const fs::directory_entry& entry = *walk;
    const std::string name = entry.path().filename().string();
    if (name.front() == '.') {
      // Temporary files of a tool that is writing, or a system's own: never part of a release.
      if (entry.is_directory()) {
        // Otherwise the walk would enter the hidden folder and refuse files there whose own names
        // do not start with a dot.
        walk.disable_recursion_pending();
      }
      continue;
    }
    const std::string key = entry.path().lexically_relative(tree).generic_string();
    // Has to come before is_directory and is_regular_file, which follow links and would report on
    // the target instead.
    if (entry.is_symlink()) {
      throw ReleaseError(entry.path().string() + " is a symbolic link; a release tree holds none");
    }
    if (entry.is_directory()) {
      continue;
    }
    if (isEarlierStatement(key)) {
      continue;
    }
    const auto kind = kindOf(key);
    if (!entry.is_regular_file() || !kind) {
      throw ReleaseError(entry.path().string() +
                         " is not part of a release: a tree holds only archives, manifests and "
                         "statements where corvane-release package writes them");
    }
    // The three empty strings are filled in below: the digest from the file, the two header values
    // by describe.
    PlannedObject object{*kind, key, entry.path(), entry.file_size(), "", "", ""};
    try {
      object.sha256 = platform::sha256HexOfFile(object.file);
    } catch (const std::exception& failure) {
      throw ReleaseError(failure.what());
    }
    describe(object);
    objects.emplace(key, std::move(object));
  }
  if (error) {
    throw ReleaseError("cannot read the tree " + tree.string() + ": " + error.message());
  }
  std::vector<PlannedObject> plan;
  // Manifests are checked only after the walk, because directory order is unspecified and a
  // manifest may be met before its archive or statement.
  for (const auto& [key, object] : objects) {
    if (object.kind == ObjectKind::manifest) {
      checkManifest(object, objects);
    }
    plan.push_back(object);
  }
  if (std::none_of(plan.begin(), plan.end(),
                   [](const PlannedObject& o) { return o.kind == ObjectKind::manifest; })) {
    throw ReleaseError(tree.string() + " holds no manifest under " +
                       std::string(manifestEndpointFolder));
  }
  // Relies on ObjectKind's values rising from archive to statement to manifest. In the map "api/"
  // keys come before "desktop/" ones, so without this sort manifests would go up ahead of their
  // archives. Being stable, it keeps key order within a kind, and the same tree gives the same
  // plan.
  std::stable_sort(plan.begin(), plan.end(), [](const PlannedObject& a, const PlannedObject& b) {
    return static_cast<int>(a.kind) < static_cast<int>(b.kind);
  });
  return plan;
}

}  // namespace corvane::release_tool
