// No silent downgrade: a release older than the installed copy is refused before anything is
// downloaded, unless the publisher's signed statement allows it.
#pragma once

#include <filesystem>
#include <string>

#include "foundation/settings.h"

namespace corvane {

// Compares the CFBundleShortVersionString of the desktop app at `destination` (when one is
// there) with `releaseVersion`. A newer installed copy fails with `failed` ("the installed X is
// newer than the release's Y") unless `allowDowngrade`; a version that is not dotted numbers is
// not comparable, which the log notes, and the attempt goes on. The installed version counts only
// from a copy whose code signature holds (verifyInstalledCodeIdentity): for any other, the rule
// does not apply, and the exchange, which demands the same proof, refuses the copy.
void refuseSilentDowngrade(const std::filesystem::path& destination,
                           const std::string& releaseVersion, bool allowDowngrade,
                           const Settings& settings);

}  // namespace corvane
