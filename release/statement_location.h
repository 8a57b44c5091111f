// Where the release statement of a manifest lives: in a folder beside the manifest (the
// manifest's path followed by ".statements"), under the SHA-256 of the manifest's exact bytes, on
// the same origin. A statement's address thus names the one manifest it vouches for: a cache that
// still holds an older statement holds it at the older manifest's address, where no installer
// holding the new manifest asks.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view statementFolderSuffix = ".statements";

// The folder of a manifest's statements: "<manifest>.statements".
inline std::string statementFolderFor(std::string_view manifestLocation) {
  return std::string(manifestLocation) + std::string(statementFolderSuffix);
}

// The statement's path or address for a manifest's path or address and the SHA-256 of its bytes
// in lower-case hex: "<manifest>.statements/<digest>".
inline std::string statementLocationFor(std::string_view manifestLocation,
                                        std::string_view manifestSha256Hex) {
  return statementFolderFor(manifestLocation) + "/" + std::string(manifestSha256Hex);
}

}  // namespace corvane
