/*
 * Parses the whole text first, then checks and copies it language by language into LocaleTables. A
 * failure throws before anything is returned, so a caller never sees part of the tables. The
 * messages start with a verb because loadConfiguration() puts the file's name in front.
 */
#include "app/configuration/locale_tables.h"

#include <nlohmann/json.hpp>

#include "foundation/errors.h"

namespace corvane {

LocaleTables decodeLocaleTables(std::string_view data) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(data);
  } catch (const nlohmann::json::exception& error) {
    throw JsonDecodingError(std::string("is not JSON: ") + error.what());
  }
  if (!document.is_object()) {
    throw JsonDecodingError("is not one JSON object of languages");
  }
  LocaleTables tables;
  for (const auto& [language, table] : document.items()) {
    if (!table.is_object()) {
      throw JsonDecodingError("has \"" + language + "\", which is not an object of texts");
    }
    std::map<std::string, std::string, std::less<>> texts;
    for (const auto& [key, text] : table.items()) {
      if (!text.is_string()) {
        throw JsonDecodingError("has \"" + language + "\" \"" + key + "\", which is not a string");
      }
      // The parsed object holds each key once, so emplace drops nothing.
      texts.emplace(key, text.get<std::string>());
    }
    tables.emplace(language, StringsTable(std::move(texts)));
  }
  return tables;
}

}  // namespace corvane
