// A bundle's executable architectures, read from the header of Contents/MacOS/<executable>.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/bundle/bundle.h"

namespace corvane::platform {

// The CPU type codes of the bundle's main executable (see executable_header.h), or nothing when
// the bundle names no executable, it cannot be opened without following a link, it is not a
// regular file, or its header is truncated or unknown.
std::optional<std::vector<std::int32_t>> executableArchitectures(const Bundle& bundle);

}  // namespace corvane::platform
