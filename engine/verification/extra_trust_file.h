// The extra TLS trust file a build compiles in (CORVANE_EXTRA_TRUST_FILE): the authorities it
// trusts besides the system's. Without the file every request would fail as if the network were
// down; the attempt says instead which file is missing.
#pragma once

#include "foundation/settings.h"

namespace corvane {

// Fails with `failed`, naming the file, when the settings name an extra trust file that is not
// there or cannot be looked at; nothing happens for a build without one.
void requireExtraTrustFile(const Settings& settings);

}  // namespace corvane
