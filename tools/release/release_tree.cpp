#include "tools/release/release_tree.h"

#include <regex>

#include "foundation/url.h"

namespace corvane::release_tool {

bool isReleaseVersion(std::string_view version) {
  static const std::regex pattern("[0-9]+\\.[0-9]+\\.[0-9]+");
  return version.size() <= 64 && std::regex_match(version.begin(), version.end(), pattern);
}

bool isHttpsOrigin(std::string_view text) {
  // Host and optional port only: letters, digits, dots, hyphens, a bracketed IPv6 address.
  static const std::regex pattern("https://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]{1,5})?");
  return std::regex_match(text.begin(), text.end(), pattern) && Url::parse(text).has_value();
}

}  // namespace corvane::release_tool
