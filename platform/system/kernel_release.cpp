#include "platform/system/kernel_release.h"

#include <sys/utsname.h>

#include <array>
#include <limits>

namespace corvane::platform {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads one decimal number at the front of `text`; nothing when there is none or it overflows.
std::optional<int> takeNumber(std::string_view& text) {
  if (text.empty() || !isDigit(text.front())) {
    return std::nullopt;
  }
  long long value = 0;
  while (!text.empty() && isDigit(text.front())) {
    value = value * 10 + (text.front() - '0');
    if (value > std::numeric_limits<int>::max()) {
      return std::nullopt;
    }
    text.remove_prefix(1);
  }
  return static_cast<int>(value);
}

}  // namespace

std::optional<KernelRelease> parseKernelRelease(std::string_view release) {
  std::array<int, 3> parts{0, 0, 0};
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (index > 0) {
      // A further number only follows a dot directly; anything else ends the version.
      if (release.size() < 2 || release.front() != '.' || !isDigit(release[1])) {
        break;
      }
      release.remove_prefix(1);
    }
    const auto number = takeNumber(release);
    if (!number) {
      return std::nullopt;
    }
    parts[index] = *number;
  }
  return KernelRelease{parts[0], parts[1], parts[2]};
}

std::optional<KernelRelease> readKernelRelease() {
  struct utsname names {};
  if (::uname(&names) != 0) {
    return std::nullopt;
  }
  return parseKernelRelease(names.release);
}

}  // namespace corvane::platform
