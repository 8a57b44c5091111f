// The one answer to "did the system refuse this for space?": ENOSPC (the volume is full) and
// EDQUOT (the user's share of it is). Every place that turns an error number into a failure kind,
// or decides whether a failure is worth a retry, asks this instead of listing the numbers itself.
#pragma once

namespace corvane {

bool isOutOfSpace(int errorNumber) noexcept;
// EDQUOT: the volume has room, the user's quota on it has not.
bool isQuotaExceeded(int errorNumber) noexcept;

}  // namespace corvane
