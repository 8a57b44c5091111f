/*
 * Reads TMPDIR at each call, takes an empty value as unset, and does not check the folder.
 */
#include "platform/paths/temporary_directory.h"

#include <cstdlib>

namespace corvane::platform {

std::filesystem::path temporaryDirectory() {
  const char* configured = std::getenv("TMPDIR");
  if (configured != nullptr && configured[0] != '\0') {
    return std::filesystem::path(configured);
  }
  return "/tmp";
}

}  // namespace corvane::platform
