/*
 * Tests how the text of a release statement is decoded, how its UTC times are read and how dotted
 * versions are compared. The decoding tests start from one valid JSON document, change a single
 * thing in it, and expect either a decoded statement or a StatementFormatError whose text names
 * the key at fault. The time and version tests call parseUtcTime and compareVersions directly with
 * tables of inputs. No state is shared between tests, since the valid document is built anew on
 * each call.
 */
#include "release/release_statement.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "release/version_order.h"

namespace corvane {
namespace {

using Json = nlohmann::json;

// The revoked signer is in upper case, so that a decoder which stores digests as written would
// fail the first test. "allowDowngrade" is left out on purpose: its default is tested, and other
// tests add the key themselves.
Json validDocument() {
  return Json{{"manifestSha256", std::string(64, 'a')},
              {"bundleIdentifier", "app.corvane.desktop"},
              {"version", "2.0.0"},
              {"architecture", "arm64"},
              {"issued", "2026-12-18T10:00:00Z"},
              {"expires", "2027-01-17T10:00:00Z"},
              {"revokedSigners", Json::array({std::string(64, 'B')})}};
}

TEST(ReleaseStatementDecoding, ReadsEveryKeyAndKeepsDigestsInLowerCase) {
  const ReleaseStatement statement = ReleaseStatement::decode(validDocument().dump());
  EXPECT_EQ(statement.manifestSha256, std::string(64, 'a'));
  EXPECT_EQ(statement.bundleIdentifier, "app.corvane.desktop");
  EXPECT_EQ(statement.version, "2.0.0");
  EXPECT_EQ(statement.architecture, "arm64");
  EXPECT_EQ(formatUtcTime(statement.issued), "2026-12-18T10:00:00Z");
  // From 18 December to 17 January is 13 + 17 = 30 days, so this also proves that both times were
  // read across the change of year.
  EXPECT_EQ(statement.expires - statement.issued, std::chrono::days(30));
  EXPECT_EQ(statement.revokedSigners, std::vector<std::string>{std::string(64, 'b')});
  EXPECT_FALSE(statement.allowDowngrade) << "allowDowngrade defaults to false";
  // The list holds the digest in lower case and the question is put in upper case, so revokes()
  // has to ignore case in its argument too.
  EXPECT_TRUE(statement.revokes(std::string(64, 'B')));
  EXPECT_FALSE(statement.revokes(std::string(64, 'c')));
  // What encode() writes reads back the same.
  EXPECT_EQ(ReleaseStatement::decode(statement.encode()), statement);
}

TEST(ReleaseStatementDecoding, RefusesEachBrokenRuleNamingTheKey) {
  struct Case {
    const char* name;
    // Edits a fresh copy of the valid document. Assigning a string to the whole document makes
    // that string the raw input, which is how text that is not JSON gets in.
    std::function<void(Json&)> change;
    const char* named;  // in the error's text
  };
  // Each case breaks one rule and leaves the rest valid, so the key named in the error can only
  // come from that rule. The two expiry cases fix the boundary: one second before "issued" is
  // refused, and so is the same second.
  const std::vector<Case> cases = {
      {"not JSON", [](Json& d) { d = "{"; }, "not JSON"},
      {"an array", [](Json& d) { d = Json::array(); }, "not a JSON object"},
      {"digest missing", [](Json& d) { d.erase("manifestSha256"); }, "manifestSha256"},
      {"digest null", [](Json& d) { d["manifestSha256"] = nullptr; }, "manifestSha256"},
      {"digest of 63 digits", [](Json& d) { d["manifestSha256"] = std::string(63, 'a'); },
       "manifestSha256"},
      {"digest with a g", [](Json& d) { d["manifestSha256"] = std::string(63, 'a') + "g"; },
       "manifestSha256"},
      {"identifier a number", [](Json& d) { d["bundleIdentifier"] = 7; }, "bundleIdentifier"},
      {"version missing", [](Json& d) { d.erase("version"); }, "version"},
      {"architecture missing", [](Json& d) { d.erase("architecture"); }, "architecture"},
      {"issued with an offset", [](Json& d) { d["issued"] = "2026-12-18T10:00:00+01:00"; },
       "issued"},
      {"issued without seconds", [](Json& d) { d["issued"] = "2026-12-18T10:00Z"; }, "issued"},
      {"expires on the 30th of February", [](Json& d) { d["expires"] = "2027-02-30T10:00:00Z"; },
       "expires"},
      {"expires at hour 24", [](Json& d) { d["expires"] = "2027-01-17T24:00:00Z"; }, "expires"},
      {"expires before issued", [](Json& d) { d["expires"] = "2026-12-18T09:59:59Z"; },
       "\"expires\" is not after \"issued\""},
      {"expires when issued", [](Json& d) { d["expires"] = d["issued"]; }, "is not after"},
      {"revocations missing", [](Json& d) { d.erase("revokedSigners"); }, "revokedSigners"},
      {"revocations a string", [](Json& d) { d["revokedSigners"] = "x"; }, "revokedSigners"},
      {"a revocation not a digest", [](Json& d) { d["revokedSigners"] = Json::array({"ab"}); },
       "revokedSigners"},
      {"allowDowngrade a string", [](Json& d) { d["allowDowngrade"] = "true"; }, "allowDowngrade"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json document = validDocument();
    c.change(document);
    // A string document is passed on unquoted. With dump(), the "{" of the first case would become
    // a quoted JSON string, which is valid JSON and would test another rule.
    const std::string text = document.is_string() ? document.get<std::string>() : document.dump();
    try {
      ReleaseStatement::decode(text);
      // ADD_FAILURE records the failure without leaving the loop, so the remaining cases still
      // run. An exception of another type is not caught here and fails the test.
      ADD_FAILURE() << "decoded";
    } catch (const StatementFormatError& error) {
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
    }
  }
}

TEST(ReleaseStatementDecoding, RefusesAKeyNamedTwiceAnywhere) {
  const std::string valid = validDocument().dump();
  // A Json object holds one value for each key, so duplicates have to be written as text. Each
  // case opens its own brace, adds members and appends this remainder, which already holds
  // "version" once.
  const std::string rest = valid.substr(1);  // after the opening brace
  struct Case {
    const char* name;
    std::string text;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"allowDowngrade false, then true",
       "{\"allowDowngrade\":false,\"allowDowngrade\":true," + rest, "allowDowngrade"},
      {"the version twice", "{\"version\":\"9.0.0\"," + rest, "version"},
      {"once escaped", "{\"\\u0076ersion\":\"9.0.0\"," + rest, "version"},
      {"inside an unknown member", "{\"future\":[{\"a\":1,\"a\":1}]," + rest, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ReleaseStatement::decode(c.text);
      ADD_FAILURE() << "decoded";
    } catch (const StatementFormatError& error) {
      // The key is looked for with its quotes, as a bare "a" would match nearly any message.
      EXPECT_NE(std::string(error.what()).find("\"" + std::string(c.key) + "\" appears twice"),
                std::string::npos)
          << error.what();
    }
  }
  // One name in two objects is not a duplicate.
  EXPECT_NO_THROW(ReleaseStatement::decode("{\"future\":[{\"a\":1},{\"a\":2}]," + rest));
}

TEST(ReleaseStatementDecoding, AcceptsWhatRfc3339AllowsInUtc) {
  struct Case {
    const char* text;
    const char* read;
  };
  // A fraction is cut off, not rounded: .987654 stays at second 00. Second 60 is read as second 59
  // of the same minute.
  const std::vector<Case> cases = {
      {"2026-12-18T10:00:00Z", "2026-12-18T10:00:00Z"},
      {"2026-12-18t10:00:00z", "2026-12-18T10:00:00Z"},
      {"2026-12-18T10:00:00.987654Z", "2026-12-18T10:00:00Z"},
      {"2028-02-29T23:59:60Z", "2028-02-29T23:59:59Z"},  // a leap day and a leap second
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatUtcTime(parseUtcTime(c.text)), c.read) << c.text;
  }
  // Each of these misses the format by one detail: a space for the T, no zone, a point without
  // digits, a 29 February in a common year, month 13, a trailing character, a leading sign.
  for (const char* refused :
       {"2026-12-18 10:00:00Z", "2026-12-18T10:00:00", "2026-12-18T10:00:00.Z",
        "2027-02-29T10:00:00Z", "2026-13-01T10:00:00Z", "2026-12-18T10:00:00Zx",
        "+2026-12-18T10:00:00Z"}) {
    EXPECT_THROW(parseUtcTime(refused), StatementFormatError) << refused;
  }
  Json document = validDocument();
  document["allowDowngrade"] = true;
  // Unknown keys are accepted, so a statement with keys added later still decodes.
  document["someFutureKey"] = {1, 2};
  const auto statement = ReleaseStatement::decode(document.dump());
  EXPECT_TRUE(statement.allowDowngrade);
}

TEST(VersionOrder, ComparesDottedNumbers) {
  using std::strong_ordering;
  struct Case {
    const char* left;
    const char* right;
    // Empty when either side is not a dotted number, which differs from equal.
    std::optional<strong_ordering> order;
  };
  // Parts compare as numbers, so 2.10.0 is above 2.9.1 although its text sorts lower. Missing
  // parts count as zero and leading zeros do not count. The 30-digit parts do not fit in 64 bits,
  // so a comparison through built-in integers would overflow. The unreadable version stands on the
  // right in one case, so that both arguments are checked.
  const std::vector<Case> cases = {
      {"2.0.0", "1.0.0", strong_ordering::greater},
      {"1.0.0", "2.0.0", strong_ordering::less},
      {"2.10.0", "2.9.1", strong_ordering::greater},
      {"2.0", "2.0.0", strong_ordering::equal},
      {"2.0.0.1", "2.0.0", strong_ordering::greater},
      {"01.002.3", "1.2.3", strong_ordering::equal},
      {"3", "2.99.99", strong_ordering::greater},
      {"123456789012345678901234567890.0.0", "123456789012345678901234567889.9.9",
       strong_ordering::greater},
      {"2.0.0-beta", "1.0.0", std::nullopt},
      {"2..0", "1.0.0", std::nullopt},
      {"", "1.0.0", std::nullopt},
      {"1.0.0", "1.0.", std::nullopt},
      {"v2", "1.0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareVersions(c.left, c.right), c.order) << c.left << " vs " << c.right;
  }
}

}  // namespace
}  // namespace corvane
