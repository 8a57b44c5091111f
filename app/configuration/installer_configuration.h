// What the installer must know before it shows anything: the origin it talks to and the string
// tables. Read in a fixed order from plain sources; any problem means the installer stops quietly.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/configuration/allowed_origins.h"
#include "app/configuration/locale_tables.h"
#include "foundation/url.h"

namespace corvane {

struct ConfigurationSource {
  // The bundle's "InstallerOrigin" when it is a string; nothing when absent or of another type.
  std::function<std::optional<std::string>()> originValue;
  // The whole of the bundle's Locales.json; nothing when there is none or it cannot be read.
  std::function<std::optional<std::string>()> localesData;
};

struct InstallerConfiguration {
  Url origin;
  LocaleTables localeTables;  // holds the fallback language
};

// Reads the origin first and the string tables only once the origin is accepted. Nothing when the
// origin is missing or not allowed, or the tables are missing, malformed or lack English.
std::optional<InstallerConfiguration> loadConfiguration(const ConfigurationSource& source,
                                                        const AllowedOrigins& allowed);

}  // namespace corvane
