/*
 * Reports the effective user, which can differ from the real one.
 */
#include "platform/users/current_user.h"

#include <unistd.h>

namespace corvane::platform {

std::uint32_t effectiveUserIdentifier() {
  return static_cast<std::uint32_t>(::geteuid());
}

}  // namespace corvane::platform
