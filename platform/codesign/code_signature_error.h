// Why a bundle's code signature cannot be made or is not valid: one line for the publisher's tool
// and for diagnostics; the engine reports only that verification failed.
#pragma once

#include <stdexcept>

namespace corvane::platform {

class CodeSignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace corvane::platform
