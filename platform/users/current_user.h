// Who the installer runs as.
#pragma once

#include <cstdint>

namespace corvane::platform {

// The effective user identifier of this process (geteuid).
std::uint32_t effectiveUserIdentifier();

}  // namespace corvane::platform
