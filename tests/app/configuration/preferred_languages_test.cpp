/*
 * Runs preferredLanguages against invented environments and compares the whole resulting list,
 * order included. The variables reach it through a lookup function, so the cases do not depend on
 * the environment of the test process.
 */
#include "platform/languages/preferred_languages.h"

#include <gtest/gtest.h>

#include <map>

namespace corvane::platform {
namespace {

using Environment = std::map<std::string, std::string, std::less<>>;

std::vector<std::string> languagesIn(const Environment& environment) {
  return preferredLanguages([&](std::string_view name) -> std::optional<std::string> {
    const auto found = environment.find(name);
    // Unset and empty stay distinct: a missing variable gives std::nullopt, one set to nothing
    // gives an empty string. The cases use both.
    if (found == environment.end()) {
      return std::nullopt;
    }
    return found->second;
  });
}

TEST(PreferredLanguages, ReadsTheEnvironmentAsGettextDoes) {
  struct Case {
    const char* name;
    Environment environment;
    std::vector<std::string> languages;
  };
  // The locale is the first non-empty value of LC_ALL, LC_MESSAGES and LANG. LANGUAGE replaces it,
  // but only when there is a locale and it is not plain C or POSIX; C.UTF-8 names no language
  // itself yet leaves LANGUAGE in force. Codeset and modifier are cut off, so sr_RS.UTF-8@latin
  // becomes sr-RS. The list ":zh_TW::en_US.UTF-8:" splits into five entries, of which the three
  // empty ones are dropped.
  const std::vector<Case> cases = {
      {"LANG alone", {{"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
      {"modifier dropped", {{"LANG", "sr_RS.UTF-8@latin"}}, {"sr-RS"}},
      {"modifier without codeset", {{"LANG", "ca_ES@valencia"}}, {"ca-ES"}},
      {"language only", {{"LANG", "ja"}}, {"ja"}},
      {"LC_MESSAGES before LANG", {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}}, {"fr-FR"}},
      {"LC_ALL before LC_MESSAGES",
       {{"LANG", "de_DE"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "it_IT.UTF-8"}},
       {"it-IT"}},
      {"empty LC_ALL is skipped", {{"LC_ALL", ""}, {"LANG", "es_ES.UTF-8"}}, {"es-ES"}},
      {"LANGUAGE list first",
       {{"LANGUAGE", "pt_BR:pt:en"}, {"LANG", "de_DE.UTF-8"}},
       {"pt-BR", "pt", "en"}},
      {"empty LANGUAGE entries skipped",
       {{"LANGUAGE", ":zh_TW::en_US.UTF-8:"}, {"LANG", "en_US.UTF-8"}},
       {"zh-TW", "en-US"}},
      {"empty LANGUAGE uses the locale", {{"LANGUAGE", ""}, {"LANG", "ko_KR.UTF-8"}}, {"ko-KR"}},
      {"C gives none", {{"LANG", "C"}}, {}},
      {"POSIX gives none", {{"LC_ALL", "POSIX"}, {"LANG", "de_DE"}}, {}},
      {"LANGUAGE ignored under C", {{"LANGUAGE", "de"}, {"LANG", "C"}}, {}},
      {"LANGUAGE ignored without a locale", {{"LANGUAGE", "de"}}, {}},
      {"C.UTF-8 is no language", {{"LANG", "C.UTF-8"}}, {}},
      {"but does not hide LANGUAGE", {{"LANGUAGE", "fr"}, {"LANG", "C.UTF-8"}}, {"fr"}},
      {"nothing set", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(languagesIn(c.environment), c.languages) << c.name;
  }
}

}  // namespace
}  // namespace corvane::platform
