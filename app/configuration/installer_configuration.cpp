/*
 * Turns the two sources into a checked configuration, or throws a ConfigurationError whose text is
 * the whole explanation. The origin passes a membership test and then acceptOrigin(); the tables
 * are read, decoded and checked for the fallback language. Failures of reading and of decoding are
 * caught separately and rethrown under the name Locales.json.
 */
#include "app/configuration/installer_configuration.h"

#include <algorithm>

#include "foundation/errors.h"

namespace corvane {
namespace {

std::string inQuotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

Url acceptedOrigin(const std::optional<std::string>& value, const AllowedOrigins& allowed) {
  if (!value) {
    throw ConfigurationError("Info.plist has no \"InstallerOrigin\" string");
  }
  if (std::find(allowed.begin(), allowed.end(), *value) == allowed.end()) {
    throw ConfigurationError("\"InstallerOrigin\" is " + inQuotes(*value) +
                             ", neither the production origin " + inQuotes(allowed[0]) +
                             " nor the preview origin " + inQuotes(allowed[1]));
  }
  // Membership is settled above, so an empty result here can only mean that an allowed text does
  // not parse.
  std::optional<Url> origin = acceptOrigin(value, allowed);
  if (!origin) {
    throw ConfigurationError("\"InstallerOrigin\" " + inQuotes(*value) + " is not a URL");
  }
  return std::move(*origin);
}

}  // namespace

InstallerConfiguration loadConfiguration(const ConfigurationSource& source,
                                         const AllowedOrigins& allowed) {
  Url origin = acceptedOrigin(source.originValue(), allowed);
  std::string data;
  try {
    data = source.localesData();
  } catch (const PlatformError& error) {
    throw ConfigurationError(std::string("Locales.json cannot be read: ") + error.what());
  }
  LocaleTables tables;
  try {
    tables = decodeLocaleTables(data);
  } catch (const JsonDecodingError& error) {
    throw ConfigurationError(std::string("Locales.json ") + error.what());
  }
  // The decoder accepts any set of languages, even an empty object; this check is what lets
  // chooseLanguage() fall back without looking.
  if (!tables.contains(fallbackLanguage)) {
    throw ConfigurationError("Locales.json has no " + inQuotes(fallbackLanguage) + " table");
  }
  return InstallerConfiguration{std::move(origin), std::move(tables)};
}

}  // namespace corvane
