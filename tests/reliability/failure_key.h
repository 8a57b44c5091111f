// The key the window would show for an attempt's outcome: "ok" for success, an installer
// failure's own key, and "failed" for every other error.
#pragma once

#include <exception>
#include <string>

#include "foundation/failure.h"

namespace corvane::testing {

inline std::string failureKey(const std::exception_ptr& error) {
  if (!error) {
    return "ok";
  }
  try {
    std::rethrow_exception(error);
  } catch (const InstallerFailureError& failure) {
    return std::string(failure.failure().localizationKey());
  } catch (...) {
    return "failed";
  }
}

}  // namespace corvane::testing
