/*
 * Matches the configured origin as raw text against the two from the settings; only a match
 * reaches the URL parser, whose failure also yields nothing.
 */
#include "app/configuration/allowed_origins.h"

#include <algorithm>

namespace corvane {

AllowedOrigins allowedOrigins(const Settings& settings) {
  return {settings.productionOrigin, settings.previewOrigin};
}

std::optional<Url> acceptOrigin(const std::optional<std::string>& value,
                                const AllowedOrigins& allowed) {
  if (!value || std::find(allowed.begin(), allowed.end(), *value) == allowed.end()) {
    return std::nullopt;
  }
  return Url::parse(*value);
}

}  // namespace corvane
