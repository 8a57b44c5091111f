// How many processors this process may run on (its affinity mask), at least 1.
#pragma once

#include <cstddef>

namespace corvane::platform {

std::size_t allowedProcessorCount();

}  // namespace corvane::platform
