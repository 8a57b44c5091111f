// What the installer must know before it shows anything: the origin it talks to and the string
// tables. Read in a fixed order from plain sources; any problem stops the installer before it
// shows anything, with one line saying which.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/configuration/allowed_origins.h"
#include "app/configuration/locale_tables.h"
#include "foundation/url.h"

namespace corvane {

struct ConfigurationSource {
  // The bundle's "InstallerOrigin" when it is a string; nothing when absent or of another type.
  std::function<std::optional<std::string>()> originValue;
  // The whole of the bundle's Locales.json; throws (a platform error naming the file and why)
  // when there is none or it cannot be read.
  std::function<std::string()> localesData;
};

struct InstallerConfiguration {
  Url origin;
  LocaleTables localeTables;  // holds the fallback language
};

// A configuration the installer cannot run with; what() names the problem and the value seen,
// for example `Locales.json has no "en" table`.
class ConfigurationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the origin first and the string tables only once the origin is accepted. Fails with a
// ConfigurationError when the origin is missing or not allowed, or the tables are missing,
// malformed or lack English.
InstallerConfiguration loadConfiguration(const ConfigurationSource& source,
                                         const AllowedOrigins& allowed);

}  // namespace corvane
