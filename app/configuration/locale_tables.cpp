/*
 * Parses the locale data into one strings table per language, giving up on the whole of it at the
 * first member of the wrong shape.
 */
#include "app/configuration/locale_tables.h"

#include <nlohmann/json.hpp>

namespace corvane {

std::optional<LocaleTables> decodeLocaleTables(std::string_view data) {
  // With exceptions off, malformed JSON comes back as a discarded value, which the next check
  // catches.
  const auto document = nlohmann::json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) {
    return std::nullopt;
  }
  LocaleTables tables;
  for (const auto& [language, table] : document.items()) {
    if (!table.is_object()) {
      return std::nullopt;
    }
    std::map<std::string, std::string, std::less<>> texts;
    for (const auto& [key, text] : table.items()) {
      if (!text.is_string()) {
        return std::nullopt;
      }
      texts.emplace(key, text.get<std::string>());
    }
    tables.emplace(language, StringsTable(std::move(texts)));
  }
  return tables;
}

}  // namespace corvane
