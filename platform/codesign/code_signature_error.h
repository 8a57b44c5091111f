// Why a bundle's code signature cannot be made or is not valid: one line for the publisher's tool
// and for diagnostics; the engine reports only that verification failed.
#pragma once

#include <string>
#include <string_view>

#include "foundation/errors.h"

namespace corvane::platform {

inline constexpr std::string_view codeSignatureDomain = "code-signature";

// The description names the check that refused, the item (a path inside the bundle) and why;
// a refusal that came from the file system carries its errno as `code()`, 0 otherwise.
class CodeSignatureError : public PlatformError {
 public:
  explicit CodeSignatureError(const std::string& description, int errorNumber = 0)
      : PlatformError(codeSignatureDomain, errorNumber, description) {}
};

}  // namespace corvane::platform
