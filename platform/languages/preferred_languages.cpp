/*
 * Turns locale settings from an environment lookup into an ordered list of language tags. One
 * variable supplies the messages locale, which decides whether the language list is read at all
 * and is the fallback when that list yields no tag.
 */
#include "platform/languages/preferred_languages.h"

#include <cstdlib>

namespace corvane::platform {
namespace {

bool isPlainLocale(std::string_view locale) {
  return locale == "C" || locale == "POSIX";
}

std::optional<std::string> nonEmpty(const EnvironmentReader& environment, std::string_view name) {
  auto value = environment(name);
  if (!value || value->empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::string> languageTagOfLocale(std::string_view locale) {
  // Without an '@' or '.', find gives npos and substr keeps the whole name; "de_DE.UTF-8@euro" is
  // cut to "de_DE".
  locale = locale.substr(0, locale.find('@'));
  locale = locale.substr(0, locale.find('.'));
  if (locale.empty() || isPlainLocale(locale)) {
    return std::nullopt;
  }
  std::string tag(locale);
  for (char& c : tag) {
    if (c == '_') {
      c = '-';
    }
  }
  return tag;
}

std::vector<std::string> preferredLanguages(const EnvironmentReader& environment) {
  std::optional<std::string> locale;
  for (const std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if ((locale = nonEmpty(environment, name))) {
      break;
    }
  }
  // Like gettext, which looks at LANGUAGE only when the messages locale is not the plain one.
  if (!locale || isPlainLocale(*locale)) {
    return {};
  }
  std::vector<std::string> languages;
  if (const auto list = nonEmpty(environment, "LANGUAGE")) {
    std::string_view rest(*list);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      // Empty and plain entries give no tag and are skipped: "de_DE::C:en" yields "de-DE" and
      // "en".
      if (auto tag = languageTagOfLocale(rest.substr(0, colon))) {
        languages.push_back(std::move(*tag));
      }
      // npos + 1 wraps to 0, so without this case the last entry would be read again forever.
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  if (languages.empty()) {
    // "C.UTF-8" passes the exact comparison above but gives no tag here, so the result can stay
    // empty.
    if (auto tag = languageTagOfLocale(*locale)) {
      languages.push_back(std::move(*tag));
    }
  }
  return languages;
}

std::vector<std::string> preferredLanguages() {
  return preferredLanguages([](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::string(value);
  });
}

}  // namespace corvane::platform
