#include "app/configuration/language_choice.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

StringsTable named(const std::string& name) {
  return StringsTable(std::map<std::string, std::string, std::less<>>{{"name", name}});
}

LocaleTables tablesOf(const std::vector<std::string>& names) {
  LocaleTables tables;
  for (const auto& name : names) {
    tables.emplace(name, named(name));
  }
  return tables;
}

// "(none)" means no table at all; a table without the text would read as "name", the key itself.
std::string nameOf(const std::optional<StringsTable>& table) {
  return table ? table->lookup("name") : "(none)";
}

TEST(StringsForLanguage, PicksThePrimarySubtagOrTraditionalChinese) {
  const auto tables = tablesOf({"en", "zh", "zh-tw", "pt", "pt-br", "zh-TW"});
  struct Case {
    const char* language;
    const char* table;
  };
  // Case and the choice of "-" or "_" do not matter, and empty parts are skipped, so "-en" is
  // "en". For Chinese the region can outweigh the script: "zh-Hans-HK" gets "zh-tw".
  const Case cases[] = {
      {"en-US", "en"},       {"zh-Hans-CN", "zh"}, {"zh-Hant-TW", "zh-tw"}, {"zh-Hans-HK", "zh-tw"},
      {"zh_TW", "zh-tw"},    {"zh-MO", "zh-tw"},   {"ZH-hant", "zh-tw"},    {"zh", "zh"},
      {"pt-BR", "pt"},  // a table named with a region is never chosen
      {"PT", "pt"},          {"en--US", "en"},     {"-en", "en"},           {"de-DE", "(none)"},
      {"hant-TW", "(none)"},  // Traditional Chinese only when the language is zh
      {"", "(none)"},        {"-_-", "(none)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nameOf(stringsForLanguage(c.language, tables)), c.table) << c.language;
  }
}

TEST(StringsForLanguage, TraditionalChineseNeverFallsBackToSimplified) {
  const auto tables = tablesOf({"en", "zh"});
  // A "zh" table is there, yet the answer is none, which lets the caller go on to the user's next
  // language.
  EXPECT_EQ(nameOf(stringsForLanguage("zh-Hant-TW", tables)), "(none)");
  EXPECT_EQ(nameOf(stringsForLanguage("zh-Hans-CN", tables)), "zh");
}

TEST(ChooseStrings, TakesTheFirstPreferredLanguageThatHasATable) {
  struct Case {
    std::vector<std::string> preferred;
    std::vector<std::string> tables;
    const char* chosen;
  };
  // In the first row neither "zh-Hant-TW" nor "de-DE" has a table, so the third choice gives "zh".
  // The second and third rows end at "en", for want of a match and of any preference.
  const std::vector<Case> cases = {
      {{"zh-Hant-TW", "de-DE", "zh-Hans-CN"}, {"en", "zh"}, "zh"},
      {{"fr-FR"}, {"en", "de"}, "en"},
      {{}, {"en", "de"}, "en"},
      {{"de-AT", "fr"}, {"en", "de", "fr"}, "de"},
      {{"ja-JP", "zh_TW"}, {"en", "zh-tw"}, "zh-tw"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseStrings(c.preferred, tablesOf(c.tables)).lookup("name"), c.chosen)
        << c.preferred.size();
    // The interface's language is the chosen table's.
    EXPECT_EQ(chooseLanguage(c.preferred, tablesOf(c.tables)), c.chosen) << c.preferred.size();
  }
}

}  // namespace
}  // namespace corvane
