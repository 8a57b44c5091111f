/*
 * Turns a refusal reason into a thrown failure, and cuts a name longer than 120 bytes to its first
 * 120 plus three dots.
 */
#include "engine/archive/extraction_refusal.h"

#include "foundation/failure.h"

namespace corvane {

void refuseExtraction(const std::string& reason) {
  throwFailure(InstallerFailure::failed, "extraction refused: " + reason);
}

std::string shownName(std::string_view name) {
  constexpr std::size_t shownBytes = 120;
  if (name.size() <= shownBytes) {
    return std::string(name);
  }
  return std::string(name.substr(0, shownBytes)) + "...";
}

}  // namespace corvane
