// What a publisher needs to know about the releases a tree holds or an origin serves, per family:
// the current version, the archive, the statement's times, who signed the app and the statement
// and until when, the revoked signers and whether a downgrade is allowed; and, apart, what is
// already invalid and what expires soon.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/settings.h"
#include "foundation/url.h"

namespace corvane::release_tool {

struct ReleaseStatus {
  std::vector<std::string> lines;     // the listing
  std::vector<std::string> problems;  // already invalid: installers refuse it now
  std::vector<std::string> warnings;  // valid now, but expires within the warning time
};

// Everything from the tree's files; the apps' signers from their archives, verified under
// `anchorPem`. Throws ReleaseError when the tree holds no manifest.
ReleaseStatus treeStatus(const std::filesystem::path& tree, const std::string& anchorPem,
                         std::chrono::days warnWithin, std::chrono::sys_seconds now);

// The manifests and statements `origin` serves, fetched and checked as the installer does (under
// the settings' anchor, storage base URL and extra trust file). The archives are not fetched, so
// the apps' signers are not listed: corvane-check-release downloads and proves the app. Throws
// ReleaseError when the origin serves no family at all.
ReleaseStatus originStatus(const Url& origin, const Settings& settings,
                           std::chrono::days warnWithin, std::chrono::sys_seconds now);

}  // namespace corvane::release_tool
