/*
 * Maps the user's language identifiers to the names of tables that exist. An identifier is split
 * into lower-case components, these give one table name, and the name counts only if the tables
 * hold it. chooseLanguage() and stringsForLanguage() both go through tableNameFor(), so they
 * follow the same rule.
 */
#include "app/configuration/language_choice.h"

#include <algorithm>
#include <array>

namespace corvane {
namespace {

// Splits at "-" and "_" and drops empty pieces: "zh_Hant-TW" gives "zh", "hant", "tw", while "" or
// "--" gives an empty list.
std::vector<std::string> components(std::string_view language) {
  std::vector<std::string> parts;
  std::string current;
  for (const char raw : language) {
    // ASCII lower-casing: tags are ASCII, and the user's locale must not change the result.
    char c = raw >= 'A' && raw <= 'Z' ? static_cast<char>(raw - 'A' + 'a') : raw;
    if (c == '_') {
      c = '-';
    }
    if (c == '-') {
      if (!current.empty()) {
        parts.push_back(std::move(current));
      }
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) {
    parts.push_back(std::move(current));
  }
  return parts;
}

// The name of the table for one preferred-language identifier.
std::optional<std::string> tableNameFor(std::string_view language, const LocaleTables& tables) {
  const auto parts = components(language);
  if (parts.empty()) {
    return std::nullopt;
  }
  static constexpr std::array<std::string_view, 4> traditional = {"hant", "tw", "hk", "mo"};
  // Outside Traditional Chinese the first component alone names the table: "pt-BR" gives "pt" and
  // "zh-CN" gives "zh", but "zh-TW" gives "zh-tw".
  const std::string name =
      parts.front() == "zh" &&
              std::any_of(parts.begin(), parts.end(),
                          [](const std::string& part) {
                            return std::find(traditional.begin(), traditional.end(), part) !=
                                   traditional.end();
                          })
          ? std::string("zh-tw")
          : parts.front();
  // With no "zh-tw" table a Traditional Chinese identifier yields nothing rather than "zh", and
  // chooseLanguage() tries the next one.
  if (tables.find(name) == tables.end()) {
    return std::nullopt;
  }
  return name;
}

}  // namespace

std::optional<StringsTable> stringsForLanguage(std::string_view language,
                                               const LocaleTables& tables) {
  const auto name = tableNameFor(language, tables);
  if (!name) {
    return std::nullopt;
  }
  return tables.find(*name)->second;
}

std::string chooseLanguage(const std::vector<std::string>& preferredLanguages,
                           const LocaleTables& tables) {
  for (const auto& language : preferredLanguages) {
    if (auto name = tableNameFor(language, tables)) {
      return std::move(*name);
    }
  }
  return std::string(fallbackLanguage);
}

StringsTable chooseStrings(const std::vector<std::string>& preferredLanguages,
                           const LocaleTables& tables) {
  const auto found = tables.find(chooseLanguage(preferredLanguages, tables));
  // Misses only when even the fallback is absent; the empty table then reads each key as itself.
  return found == tables.end() ? StringsTable() : found->second;
}

}  // namespace corvane
