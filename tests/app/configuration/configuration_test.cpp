/*
 * Runs loadConfiguration on sources held in memory and compares what it accepts, or the words of
 * its refusal, with what is expected. Each source notes its reads in a Reads record, which lets
 * the tests prove that the origin is judged before the string tables are touched. The last test
 * looks at StringsTable alone, without a source.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "app/configuration/installer_configuration.h"
#include "foundation/errors.h"

namespace corvane {
namespace {

// The order counts: the refusal texts below call the first entry the production origin and the
// second the preview origin.
const AllowedOrigins allowed = {"https://corvane.app", "https://preview.corvane.app"};

const std::string validLocales = R"({
  "en": {"title": "Corvane Installer", "quit": "Quit"},
  "de": {"title": "Corvane-Installationsprogramm"}
})";

// The readers called, in order and with repeats, so a second read of the same item would fail the
// comparisons too.
struct Reads {
  std::vector<std::string> order;
};

// A source whose Locales.json, when not given, is missing as the bundle's reader says it.
ConfigurationSource source(Reads& reads, std::optional<std::string> origin,
                           std::optional<std::string> locales) {
  // The values are captured by copy, so the source stays usable after this function returns. The
  // record is captured by reference and must outlive the source.
  return {[&reads, origin] {
            reads.order.push_back("origin");
            return origin;
          },
          [&reads, locales] {
            // Noted before the throw below, so a missing file still counts as a read.
            reads.order.push_back("locales");
            if (!locales) {
              throw FileSystemError(ENOENT, false, "open",
                                    "/b.app/Contents/Resources/Locales.json");
            }
            return *locales;
          }};
}

// Why the configuration was refused; "accepted" when it was not.
std::string refusal(const ConfigurationSource& from, const AllowedOrigins& origins) {
  // Only ConfigurationError counts as a refusal. The FileSystemError of a missing Locales.json
  // must arrive here already turned into one; if it came through as it is, the test would fail.
  try {
    loadConfiguration(from, origins);
    return "accepted";
  } catch (const ConfigurationError& error) {
    return error.what();
  }
}

TEST(Configuration, AcceptsEitherAllowedOriginExactly) {
  for (const auto& origin : allowed) {
    Reads reads;
    const auto configuration = loadConfiguration(source(reads, origin, validLocales), allowed);
    // The URL must give back the configured text unchanged, with no slash added at its end.
    EXPECT_EQ(configuration.origin.absoluteString(), origin);
    EXPECT_EQ(configuration.localeTables.at("en").lookup("quit"), "Quit");
    EXPECT_EQ(configuration.localeTables.at("de").lookup("title"), "Corvane-Installationsprogramm");
    EXPECT_EQ(reads.order, (std::vector<std::string>{"origin", "locales"}));
  }
}

TEST(Configuration, RefusesAnyOtherOriginBeforeReadingTheTables) {
  const std::string notAllowed =
      ", neither the production origin \"https://corvane.app\" nor the preview origin "
      "\"https://preview.corvane.app\"";
  // Most rows are one small step from an allowed origin: a final slash, a capital letter, another
  // scheme, a leading space, a longer host. All are refused because the text is compared exactly,
  // with nothing normalised first. An empty string counts as present, so its message differs from
  // that of a missing value.
  const std::pair<std::optional<std::string>, std::string> refused[] = {
      // missing, or not a string in the property list
      {std::nullopt, "Info.plist has no \"InstallerOrigin\" string"},
      {"https://corvane.app/", "\"InstallerOrigin\" is \"https://corvane.app/\"" + notAllowed},
      {"https://Corvane.app", "\"InstallerOrigin\" is \"https://Corvane.app\"" + notAllowed},
      {"https://preview.corvane.app/",
       "\"InstallerOrigin\" is \"https://preview.corvane.app/\"" + notAllowed},
      {"http://corvane.app", "\"InstallerOrigin\" is \"http://corvane.app\"" + notAllowed},
      {" https://corvane.app", "\"InstallerOrigin\" is \" https://corvane.app\"" + notAllowed},
      {"https://corvane.app.evil.test",
       "\"InstallerOrigin\" is \"https://corvane.app.evil.test\"" + notAllowed},
      {"https://elsewhere.example",
       "\"InstallerOrigin\" is \"https://elsewhere.example\"" + notAllowed},
      {"", "\"InstallerOrigin\" is \"\"" + notAllowed},
  };
  for (const auto& [origin, reason] : refused) {
    Reads reads;
    EXPECT_EQ(refusal(source(reads, origin, validLocales), allowed), reason)
        << origin.value_or("(none)");
    // The tables given here are valid, so the record is what shows that loading stopped at the
    // origin.
    EXPECT_EQ(reads.order, std::vector<std::string>{"origin"});
  }
}

TEST(Configuration, AnAllowedOriginThatIsNoUrlStops) {
  // The text is on the list and so passes the comparison; the refusal can then only come from
  // parsing it as a URL.
  const AllowedOrigins broken = {"not a url", "https://preview.corvane.app"};
  Reads reads;
  EXPECT_EQ(refusal(source(reads, "not a url", validLocales), broken),
            "\"InstallerOrigin\" \"not a url\" is not a URL");
}

TEST(Configuration, StopsOnMissingOrMalformedTablesSayingWhich) {
  struct Case {
    const char* name;
    std::optional<std::string> locales;
    std::string reason;  // the start of the refusal
  };
  const std::string notJson = "Locales.json is not JSON: ";
  // The rows go from the whole file inwards: unreadable, not JSON, wrong top level, wrong language
  // entry, wrong text, and last a missing "en". The "not JSON" row lacks its final brace, and the
  // byte in the last row cannot occur in UTF-8.
  const std::vector<Case> cases = {
      {"no Locales.json", std::nullopt,
       "Locales.json cannot be read: open /b.app/Contents/Resources/Locales.json: No such file or "
       "directory"},
      {"empty file", "", notJson},
      {"not JSON", "{\"en\": {\"title\": \"x\"}", notJson},
      {"top level is an array", R"([{"en": {}}])",
       "Locales.json is not one JSON object of languages"},
      {"a language is not an object", R"({"en": {"title": "x"}, "de": "Titel"})",
       "Locales.json has \"de\", which is not an object of texts"},
      {"a text is a number", R"({"en": {"title": "x", "retry": 1}})",
       "Locales.json has \"en\" \"retry\", which is not a string"},
      {"a text is null", R"({"en": {"title": null}})",
       "Locales.json has \"en\" \"title\", which is not a string"},
      {"a text is an object", R"({"en": {"title": {"text": "x"}}})",
       "Locales.json has \"en\" \"title\", which is not a string"},
      {"a bad text in another language", R"({"en": {"title": "x"}, "fr": {"quit": true}})",
       "Locales.json has \"fr\" \"quit\", which is not a string"},
      {"no en table", R"({"zh": {"title": "安装程序"}, "de": {"title": "Titel"}})",
       "Locales.json has no \"en\" table"},
      {"only a capitalised En", R"({"En": {"title": "x"}})", "Locales.json has no \"en\" table"},
      {"no tables at all", "{}", "Locales.json has no \"en\" table"},
      {"text is not UTF-8", "{\"en\": {\"title\": \"\xff\"}}", notJson},
  };
  for (const auto& c : cases) {
    Reads reads;
    const std::string reason = refusal(source(reads, allowed[0], c.locales), allowed);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means
    // "begins with". The JSON rows need this, as the parser's own words follow the prefix.
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.name << ": " << reason;
    EXPECT_EQ(reads.order, (std::vector<std::string>{"origin", "locales"})) << c.name;
  }
}

TEST(Configuration, AcceptsEmptyTablesBesideEnglishAndUnknownKeys) {
  Reads reads;
  // "en" must exist but may be empty, and a key the window does not use is no error. Both tables
  // are kept, hence the size of 2.
  const auto configuration = loadConfiguration(
      source(reads, allowed[1], R"({"en": {}, "ja": {"extra": "余分"}})"), allowed);
  EXPECT_EQ(configuration.localeTables.size(), 2u);
}

TEST(StringsTable, MissingKeyReadsAsTheKey) {
  const StringsTable table(
      std::map<std::string, std::string, std::less<>>{{"title", "Corvane Installer"}});
  EXPECT_EQ(table.lookup("title"), "Corvane Installer");
  EXPECT_EQ(table.lookup("retry"), "retry");
  // A table built from nothing answers in the same way, so a lookup always has some text to show.
  EXPECT_EQ(StringsTable().lookup("quit"), "quit");
}

}  // namespace
}  // namespace corvane
