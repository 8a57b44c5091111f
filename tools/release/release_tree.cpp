/*
 * Checks the version and origin texts accepted for a release and derives where a manifest's
 * statement lies. Both patterns must match the whole text, so nothing can trail an accepted value.
 */
#include "tools/release/release_tree.h"

#include <regex>

#include "foundation/url.h"
#include "platform/crypto/sha256.h"
#include "release/statement_location.h"

namespace corvane::release_tool {

bool isReleaseVersion(std::string_view version) {
  static const std::regex pattern("[0-9]+\\.[0-9]+\\.[0-9]+");
  // Digits and two single dots leave no room for "/" or ".." when the text becomes a path
  // component; "1.2" and "1.2.3-rc" fail.
  return version.size() <= 64 && std::regex_match(version.begin(), version.end(), pattern);
}

bool isHttpsOrigin(std::string_view text) {
  // Host and optional port only: letters, digits, dots, hyphens, a bracketed IPv6 address.
  static const std::regex pattern("https://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]{1,5})?");
  return std::regex_match(text.begin(), text.end(), pattern) && Url::parse(text).has_value();
}

std::filesystem::path statementFileFor(const std::filesystem::path& manifestFile,
                                       std::string_view manifestBytes) {
  return statementLocationFor(manifestFile.string(), platform::sha256Hex(manifestBytes));
}

std::filesystem::path earlierStatementFileFor(const std::filesystem::path& manifestFile) {
  return manifestFile.string() + ".statement";
}

}  // namespace corvane::release_tool
