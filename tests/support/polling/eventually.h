// Waiting for something another process brings about, polled rather than timed.
#pragma once

#include <functional>

namespace corvane::testing {

// Polls `condition` every 10 ms; false when it has not held within 60 seconds.
bool eventually(const std::function<bool()>& condition);

}  // namespace corvane::testing
