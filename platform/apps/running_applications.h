// The processes that run an application bundle with a given identifier.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::platform {

// How many processes, as far as this user can see, run an executable whose enclosing bundle
// (the nearest "*.app" folder above it) has exactly this CFBundleIdentifier. Processes whose
// executable cannot be read are skipped.
std::size_t countRunningApplications(std::string_view bundleIdentifier);

}  // namespace corvane::platform
