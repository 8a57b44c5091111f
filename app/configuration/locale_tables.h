// The strings tables of every shipped language, as Locales.json holds them: one JSON object whose
// members are language tags, each an object of key to text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/configuration/strings_table.h"

namespace corvane {

using LocaleTables = std::map<std::string, StringsTable, std::less<>>;

// The language every other falls back to; a file without it is unusable.
inline constexpr std::string_view fallbackLanguage = "en";

// All or nothing: any other shape anywhere (a top level or a language that is not an object, a
// text that is not a string, text that is not JSON) fails with a JsonDecodingError saying which,
// to follow the file's name ("has \"de\" \"retry\", which is not a string").
LocaleTables decodeLocaleTables(std::string_view data);

}  // namespace corvane
