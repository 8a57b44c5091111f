// The current releases of a release tree, as the tools judge them before they write: per family,
// the manifest with its exact bytes, the archive it names, and the leaf that signed the app inside.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/architecture.h"
#include "release/manifest.h"

namespace corvane::release_tool {

struct CurrentRelease {
  MacArchitecture architecture;
  std::filesystem::path manifestFile;
  std::string manifestBytes;
  InstallerManifest manifest;
  std::filesystem::path archiveFile;  // where the manifest's archive lies in the tree
};

// The release of each family that has a manifest in the tree, arm64 first. Throws ReleaseError
// for a manifest that does not decode or describes another family.
std::vector<CurrentRelease> currentReleases(const std::filesystem::path& tree);

// A leaf that signed an app, as revocation and the status name it.
struct AppSigner {
  std::string sha256;
  std::string subject;
  std::chrono::sys_seconds expires{};
};

// The leaf that signed the app in the release's archive: the archive unpacked with bsdtar into a
// private scratch folder (removed again), the signature verified under `anchorPem` (at the leaf's
// last valid moment when it has expired since). Throws ReleaseError.
AppSigner appSignerOf(const CurrentRelease& release, const std::string& anchorPem);

// "2.0.0 for x64".
std::string describe(const CurrentRelease& release);

}  // namespace corvane::release_tool
