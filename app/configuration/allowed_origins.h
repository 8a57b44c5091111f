// The two web origins this build may talk to, and the check of the bundle's "InstallerOrigin".
#pragma once

#include <array>
#include <optional>
#include <string>

#include "foundation/settings.h"
#include "foundation/url.h"

namespace corvane {

using AllowedOrigins = std::array<std::string, 2>;

// The production origin, then the preview origin.
AllowedOrigins allowedOrigins(const Settings& settings);

// The origin when `value` equals one of `allowed` character for character and parses as a URL;
// nothing otherwise (no value, another text, a trailing "/", different case).
std::optional<Url> acceptOrigin(const std::optional<std::string>& value,
                                const AllowedOrigins& allowed);

}  // namespace corvane
