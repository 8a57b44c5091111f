// The user's preferred languages, most preferred first, as language tags ("de-DE"). On Linux
// they come from the environment exactly as gettext reads it for messages.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform {

using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

// The locale for messages is the first non-empty of LC_ALL, LC_MESSAGES and LANG. When it is
// exactly "C" or "POSIX", or unset, there are no preferred languages (gettext ignores LANGUAGE
// then too); otherwise the entries of LANGUAGE, a colon-separated list, else the locale itself.
// Each entry "language[_territory][.codeset][@modifier]" becomes "language[-territory]".
std::vector<std::string> preferredLanguages(const EnvironmentReader& environment);
std::vector<std::string> preferredLanguages();

// One locale name as a language tag; nothing for "C", "POSIX" and empty names.
std::optional<std::string> languageTagOfLocale(std::string_view locale);

}  // namespace corvane::platform
