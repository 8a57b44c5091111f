// Where the release statement lives: beside the manifest, at the manifest's path followed by
// ".statement", on the same origin.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view statementSuffix = ".statement";

// The statement's path or address for a manifest's path or address.
inline std::string statementLocationFor(std::string_view manifestLocation) {
  return std::string(manifestLocation) + std::string(statementSuffix);
}

}  // namespace corvane
