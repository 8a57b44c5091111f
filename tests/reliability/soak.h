// The reliability suite runs bounded under ctest; `./dev soak` runs the same tests longer, with
// CORVANE_SOAK=1 in their environment.
#pragma once

#include <cstdlib>
#include <string_view>

namespace corvane::testing {

inline bool isSoak() {
  const char* value = std::getenv("CORVANE_SOAK");
  return value != nullptr && std::string_view(value) == "1";
}

// `bounded` rounds under ctest, `soak` under ./dev soak.
inline int rounds(int bounded, int soak) {
  return isSoak() ? soak : bounded;
}

}  // namespace corvane::testing
