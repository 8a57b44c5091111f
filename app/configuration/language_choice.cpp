/*
 * Turns the user's language preferences into one strings table. Each identifier is split into
 * lower-case parts, and those parts pick a table name. The first name that the tables hold wins.
 */
#include "app/configuration/language_choice.h"

#include <algorithm>
#include <array>

namespace corvane {
namespace {

// Splits at "-" and "_" and drops empty parts: "zh_Hant-TW" gives "zh", "hant", "tw", while "-"
// gives none.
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
      // A moved-from string has an unspecified value, so it is cleared before reuse.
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

std::optional<StringsTable> table(const LocaleTables& tables, std::string_view name) {
  const auto found = tables.find(name);
  if (found == tables.end()) {
    return std::nullopt;
  }
  return found->second;
}

}  // namespace

std::optional<StringsTable> stringsForLanguage(std::string_view language,
                                               const LocaleTables& tables) {
  const auto parts = components(language);
  if (parts.empty()) {
    return std::nullopt;
  }
  static constexpr std::array<std::string_view, 4> traditional = {"hant", "tw", "hk", "mo"};
  // Only Chinese looks beyond the first part: "zh-Hant" goes to "zh-tw" and "zh-CN" to "zh". When
  // "zh-tw" is absent there is no second try with "zh".
  if (parts.front() == "zh" && std::any_of(parts.begin(), parts.end(), [](const std::string& part) {
        return std::find(traditional.begin(), traditional.end(), part) != traditional.end();
      })) {
    return table(tables, "zh-tw");
  }
  return table(tables, parts.front());
}

StringsTable chooseStrings(const std::vector<std::string>& preferredLanguages,
                           const LocaleTables& tables) {
  for (const auto& language : preferredLanguages) {
    if (auto strings = stringsForLanguage(language, tables)) {
      return std::move(*strings);
    }
  }
  // Without a fallback table, the empty one makes lookup return its keys.
  const auto fallback = tables.find(fallbackLanguage);
  return fallback == tables.end() ? StringsTable() : fallback->second;
}

}  // namespace corvane
