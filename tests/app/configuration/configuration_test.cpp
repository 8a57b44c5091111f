/*
 * Exercises loadConfiguration with scripted sources in place of a bundle, and the fallback of
 * StringsTable for missing keys. The sources note each read in a shared record, so a test can
 * check which inputs were read and in what order as well as the result. The failing cases show
 * that loading is all or nothing: a refused origin or a single malformed text yields no
 * configuration.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/configuration/installer_configuration.h"

namespace corvane {
namespace {

const AllowedOrigins allowed = {"https://corvane.app", "https://preview.corvane.app"};

// The German table lacks "quit" on purpose: the tables need not hold the same keys for loading to
// succeed.
const std::string validLocales = R"({
  "en": {"title": "Corvane Installer", "quit": "Quit"},
  "de": {"title": "Corvane-Installationsprogramm"}
})";

struct Reads {
  std::vector<std::string> order;
};

// The two readers keep a reference to `reads`, which must outlive the returned source; the answers
// themselves are copied into them. Passing std::nullopt plays an input that is absent.
ConfigurationSource source(Reads& reads, std::optional<std::string> origin,
                           std::optional<std::string> locales) {
  return {[&reads, origin] {
            reads.order.push_back("origin");
            return origin;
          },
          [&reads, locales] {
            reads.order.push_back("locales");
            return locales;
          }};
}

TEST(Configuration, AcceptsEitherAllowedOriginExactly) {
  for (const auto& origin : allowed) {
    // A new record for each origin, so that the order checked below holds the reads of this round
    // only.
    Reads reads;
    const auto configuration = loadConfiguration(source(reads, origin, validLocales), allowed);
    ASSERT_TRUE(configuration) << origin;
    EXPECT_EQ(configuration->origin.absoluteString(), origin);
    EXPECT_EQ(configuration->localeTables.at("en").lookup("quit"), "Quit");
    EXPECT_EQ(configuration->localeTables.at("de").lookup("title"),
              "Corvane-Installationsprogramm");
    // Each input is read exactly once, the origin first.
    EXPECT_EQ(reads.order, (std::vector<std::string>{"origin", "locales"}));
  }
}

TEST(Configuration, RefusesAnyOtherOriginBeforeReadingTheTables) {
  const std::vector<std::optional<std::string>> refused = {
      std::nullopt,                     // missing, or not a string in the property list
      "https://corvane.app/",           // trailing slash
      "https://Corvane.app",            // upper-case letter
      "https://preview.corvane.app/",   // trailing slash on the preview origin
      "http://corvane.app",             // another scheme
      " https://corvane.app",           // surrounding space
      "https://corvane.app.evil.test",  // a longer host
      "",
  };
  // The tables offered are valid, so only the origin can cause the refusal. The single entry in
  // the record shows that the tables were not asked for.
  for (const auto& origin : refused) {
    Reads reads;
    EXPECT_FALSE(loadConfiguration(source(reads, origin, validLocales), allowed))
        << origin.value_or("(none)");
    EXPECT_EQ(reads.order, std::vector<std::string>{"origin"});
  }
}

TEST(Configuration, AnAllowedOriginThatIsNoUrlStops) {
  // Being on the list is not enough: this origin equals an allowed entry exactly, yet loading
  // stops because it cannot become a Url.
  const AllowedOrigins broken = {"not a url", "https://preview.corvane.app"};
  Reads reads;
  EXPECT_FALSE(loadConfiguration(source(reads, "not a url", validLocales), broken));
}

TEST(Configuration, StopsOnMissingOrMalformedTables) {
  struct Case {
    const char* name;
    std::optional<std::string> locales;
  };
  // The origin is valid in each case, so the tables alone cause the refusal. A defect in French or
  // German counts even when the English table is good, and English must be present under exactly
  // "en".
  const std::vector<Case> cases = {
      {"no Locales.json", std::nullopt},
      {"empty file", ""},
      {"not JSON", "{\"en\": {\"title\": \"x\"}"},
      {"top level is an array", R"([{"en": {}}])"},
      {"a language is not an object", R"({"en": {"title": "x"}, "de": "Titel"})"},
      {"a text is a number", R"({"en": {"title": "x", "retry": 1}})"},
      {"a text is null", R"({"en": {"title": null}})"},
      {"a text is an object", R"({"en": {"title": {"text": "x"}}})"},
      {"a bad text in another language", R"({"en": {"title": "x"}, "fr": {"quit": true}})"},
      {"no en table", R"({"zh": {"title": "安装程序"}, "de": {"title": "Titel"}})"},
      {"only a capitalised En", R"({"En": {"title": "x"}})"},
      {"no tables at all", "{}"},
      {"text is not UTF-8", "{\"en\": {\"title\": \"\xff\"}}"},
  };
  for (const auto& c : cases) {
    Reads reads;
    EXPECT_FALSE(loadConfiguration(source(reads, allowed[0], c.locales), allowed)) << c.name;
  }
}

TEST(Configuration, AcceptsEmptyTablesBesideEnglishAndUnknownKeys) {
  Reads reads;
  // English must exist but may be empty, since a text that is missing reads as its key. The
  // Japanese table shows that a key the installer does not use is accepted.
  const auto configuration = loadConfiguration(
      source(reads, allowed[1], R"({"en": {}, "ja": {"extra": "余分"}})"), allowed);
  ASSERT_TRUE(configuration);
  EXPECT_EQ(configuration->localeTables.size(), 2u);
}

TEST(StringsTable, MissingKeyReadsAsTheKey) {
  const StringsTable table(
      std::map<std::string, std::string, std::less<>>{{"title", "Corvane Installer"}});
  EXPECT_EQ(table.lookup("title"), "Corvane Installer");
  EXPECT_EQ(table.lookup("retry"), "retry");
  // A default-constructed table behaves as one without texts.
  EXPECT_EQ(StringsTable().lookup("quit"), "quit");
}

}  // namespace
}  // namespace corvane
