// The running kernel's release, the stand-in for the operating-system version.
#pragma once

#include <optional>
#include <string_view>

#include "foundation/settings.h"

namespace corvane::platform {

// The release of the running kernel (uname), or nothing when it cannot be read or parsed.
std::optional<KernelRelease> readKernelRelease();

// "6.1.0-18-amd64" gives 6.1.0; a missing minor or patch number counts as 0 ("6.8-rc3" gives
// 6.8.0). Nothing unless the text starts with a decimal number; numbers must fit an int.
std::optional<KernelRelease> parseKernelRelease(std::string_view release);

}  // namespace corvane::platform
