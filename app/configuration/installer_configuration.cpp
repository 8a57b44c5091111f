/*
 * Gates the start on three checks in turn, ending the load at the first that fails: the origin,
 * the locale data, the decoded tables.
 */
#include "app/configuration/installer_configuration.h"

namespace corvane {

std::optional<InstallerConfiguration> loadConfiguration(const ConfigurationSource& source,
                                                        const AllowedOrigins& allowed) {
  auto origin = acceptOrigin(source.originValue(), allowed);
  if (!origin) {
    return std::nullopt;
  }
  const auto data = source.localesData();
  if (!data) {
    return std::nullopt;
  }
  auto tables = decodeLocaleTables(*data);
  // Checked here because chooseStrings takes this table as its last resort.
  if (!tables || !tables->contains(fallbackLanguage)) {
    return std::nullopt;
  }
  return InstallerConfiguration{std::move(*origin), std::move(*tables)};
}

}  // namespace corvane
