#include "foundation/out_of_space.h"

#include <cerrno>

namespace corvane {

bool isOutOfSpace(int errorNumber) noexcept {
  return errorNumber == ENOSPC || isQuotaExceeded(errorNumber);
}

bool isQuotaExceeded(int errorNumber) noexcept {
  return errorNumber == EDQUOT;
}

}  // namespace corvane
