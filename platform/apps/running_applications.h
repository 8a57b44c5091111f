// The processes that run an application bundle with a given identifier.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace corvane::platform {

// How many processes run an executable whose enclosing bundle (the nearest "*.app" folder above
// it) has exactly this CFBundleIdentifier, counting as the platform's registry of the user's
// session does: this user's processes wherever they run, and any user's process whose executable
// lies inside `destination` (the bundle about to be replaced). Other users' copies elsewhere do
// not stop an installation. Processes whose executable cannot be read are skipped.
std::size_t countRunningApplications(std::string_view bundleIdentifier,
                                     const std::filesystem::path& destination);

}  // namespace corvane::platform
