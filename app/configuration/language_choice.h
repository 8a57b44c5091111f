// Which strings table serves the user: the first preferred language that has one, else English.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/configuration/locale_tables.h"

namespace corvane {

// The table for one preferred-language identifier ("pt-BR", "zh_TW", "zh-Hant-TW"): the table
// of its primary subtag in lower case, except that Traditional Chinese (a "hant", "tw", "hk" or
// "mo" component) takes "zh-tw" only. Nothing when there is no such table.
std::optional<StringsTable> stringsForLanguage(std::string_view language,
                                               const LocaleTables& tables);

// The name of the table that serves `preferredLanguages` (walked most preferred first), which is
// also the interface's language; the fallback language when none has a table.
std::string chooseLanguage(const std::vector<std::string>& preferredLanguages,
                           const LocaleTables& tables);

// The table chooseLanguage() names. `tables` must hold the fallback language.
StringsTable chooseStrings(const std::vector<std::string>& preferredLanguages,
                           const LocaleTables& tables);

}  // namespace corvane
