/*
 * Checks the installer manifest from three sides: the rules of validate(), the decoding of JSON
 * text, and equality. Most cases start from one valid manifest, built as an object by
 * validManifest() or as text by body(), and change a single thing, so that a failure points to one
 * rule. Both builders must describe the same manifest, because the decoding tests compare their
 * results. Decoding answers bad text with JsonDecodingError and validation answers a broken rule
 * with InstallerFailureError; a size of INT64_MAX, for example, passes the first and is refused by
 * the second.
 */
#include "release/manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "foundation/errors.h"
#include "foundation/failure.h"

namespace corvane {
namespace {

// The origin handed to validate(). A manifest's address must match it in scheme, host and port, as
// the "plain http", "another host" and "no port" cases show.
constexpr std::string_view storage = "https://127.0.0.1:8443";
// 64 hexadecimal digits, the length and alphabet that validation asks of a SHA-256. Both builders
// use it, so their manifests compare equal.
const std::string digest(64, 'a');

// Throws on text that does not parse, so a mistyped address ends the test with an error and cannot
// pass for a refusal by validate().
Url url(const std::string& text) {
  const auto parsed = Url::parse(text);
  if (!parsed) {
    throw std::invalid_argument("not a URL: " + text);
  }
  return *parsed;
}

std::string archiveUrl(const std::string& version, const std::string& family) {
  return std::string(storage) + "/desktop/releases/" + version + "/mac/" + family + "/Corvane-" +
         family + ".zip";
}

// Family and version also shape the address, so a manifest for x64 is consistent in itself and
// fails only against the other architecture. The values in body() must be kept in step with the
// defaults here.
InstallerManifest validManifest(const std::string& family = "arm64",
                                const std::string& version = "3.1.4") {
  return {2, version, "mac", family, url(archiveUrl(version, family)), 52428800, digest};
}

// Only InstallerFailureError counts as a refusal. Any other exception leaves this function and
// fails the test, and a refusal of another kind than `failed` is reported even where the case
// expects one.
bool passes(const InstallerManifest& manifest, MacArchitecture architecture) {
  try {
    manifest.validate(architecture, storage);
    return true;
  } catch (const InstallerFailureError& failure) {
    EXPECT_EQ(failure.failure(), InstallerFailure::failed);
    return false;
  }
}

TEST(ManifestValidation, EveryRule) {
  using Change = std::function<void(InstallerManifest&)>;
  const auto version = [](std::string text) {
    // The url follows the version, so that only the version rules decide.
    return Change([text](InstallerManifest& m) {
      m.version = text;
      // url() throws if the text does not parse, so this helper suits only versions that can stand
      // in an address. The case with a trailing line feed sets the version alone.
      m.url = url(archiveUrl(text, "arm64"));
    });
  };
  // Changes the address and leaves version and arch as they were, so the rules that tie the three
  // together are what decides.
  const auto address = [](std::string text) {
    return Change([text](InstallerManifest& m) { m.url = url(text); });
  };
  const auto size = [](std::int64_t bytes) {
    return Change([bytes](InstallerManifest& m) { m.sizeBytes = bytes; });
  };
  const auto sha = [](std::string text) {
    return Change([text](InstallerManifest& m) { m.sha256 = text; });
  };
  // nullopt leaves a digest out, which is allowed. An empty string is a digest that is present and
  // malformed, which is refused.
  const auto indexDigests = [](std::optional<std::string> directory,
                               std::optional<std::string> code) {
    return Change([directory, code](InstallerManifest& m) {
      m.centralDirectorySha256 = directory;
      m.codeDirectorySha256 = code;
    });
  };
  const std::string base = std::string(storage) + "/desktop/releases/3.1.4/mac/arm64/";
  struct Case {
    const char* name;
    Change change;
    // Inside Case this name hides the function passes(). The loop below binds it as `expected`, so
    // that it can still call the function.
    bool passes;
  };
  const Case cases[] = {
      {"the valid manifest", [](InstallerManifest&) {}, true},
      {"protocol 1", [](InstallerManifest& m) { m.protocolVersion = 1; }, false},
      {"protocol 3", [](InstallerManifest& m) { m.protocolVersion = 3; }, false},
      {"version 1.2", version("1.2"), false},
      {"version 1.2.3-beta", version("1.2.3-beta"), false},
      {"version 1.2.3.4", version("1.2.3.4"), false},
      {"version .1.2", version(".1.2"), false},
      {"version 1..2", version("1..2"), false},
      {"version with a full-width digit", version("1.2.\xEF\xBC\x93"), false},
      {"version 01.002.3", version("01.002.3"), true},
      {"version of 64 characters", version("1.2." + std::string(60, '3')), true},
      {"version of 65 characters", version("1.2." + std::string(61, '3')), false},
      {"version with a trailing line feed", [](InstallerManifest& m) { m.version = "3.1.4\n"; },
       false},
      {"platform Mac", [](InstallerManifest& m) { m.platform = "Mac"; }, false},
      {"platform macos", [](InstallerManifest& m) { m.platform = "macos"; }, false},
      {"arch of the other family", [](InstallerManifest& m) { m.arch = "x64"; }, false},
      {"the whole manifest of the other family",
       [](InstallerManifest& m) { m = validManifest("x64"); }, false},
      {"version in the file name", address(base + "Corvane-3.1.4-arm64.zip"), false},
      {"plain http",
       address("http://127.0.0.1:8443/desktop/releases/3.1.4/mac/arm64/Corvane-arm64.zip"), false},
      {"another host",
       address("https://127.0.0.2:8443/desktop/releases/3.1.4/mac/arm64/Corvane-arm64.zip"), false},
      {"no port", address("https://127.0.0.1/desktop/releases/3.1.4/mac/arm64/Corvane-arm64.zip"),
       false},
      {"a query", address(base + "Corvane-arm64.zip?token=1"), false},
      {"an empty query", address(base + "Corvane-arm64.zip?"), false},
      {"a fragment", address(base + "Corvane-arm64.zip#part"), false},
      {"a trailing slash", address(base + "Corvane-arm64.zip/"), false},
      {"upper case file name", address(base + "Corvane-ARM64.zip"), false},
      {"upper case scheme",
       address("HTTPS://127.0.0.1:8443/desktop/releases/3.1.4/mac/arm64/Corvane-arm64.zip"), false},
      {"percent-encoded", address(base + "Corvane%2Darm64.zip"), false},
      {"dot segment", address(base + "../arm64/Corvane-arm64.zip"), false},
      {"family folder swapped",
       address(std::string(storage) + "/desktop/releases/3.1.4/mac/x64/Corvane-arm64.zip"), false},
      {"size 0", size(0), false},
      {"size -1", size(-1), false},
      {"size 1", size(1), true},
      {"size 2^30", size(1073741824), true},
      {"size 2^30 + 1", size(1073741825), false},
      {"size of the largest integer", size(INT64_MAX), false},
      {"sha256 in upper case", sha(std::string(64, 'F')), true},
      {"sha256 in mixed case", sha("0123456789abcdefABCDEF" + std::string(42, '0')), true},
      {"sha256 of 63 digits", sha(std::string(63, 'a')), false},
      {"sha256 of 65 digits", sha(std::string(65, 'a')), false},
      {"sha256 with a g", sha(std::string(63, 'a') + "g"), false},
      {"sha256 with a blank", sha(std::string(63, 'a') + " "), false},
      {"empty sha256", sha(""), false},
      {"both index digests", indexDigests(digest, std::string(64, 'B')), true},
      {"no index digests", indexDigests(std::nullopt, std::nullopt), true},
      {"a directory digest of 63 digits", indexDigests(std::string(63, 'a'), digest), false},
      {"a code directory digest with a g", indexDigests(digest, std::string(63, 'a') + "g"), false},
      {"an empty code directory digest", indexDigests(std::nullopt, ""), false},
  };
  for (const auto& [name, change, expected] : cases) {
    // Built anew in each round, so no change carries over to the next case.
    InstallerManifest manifest = validManifest();
    change(manifest);
    // Each case is judged for an arm64 Mac, which is why the complete and consistent x64 manifest
    // is expected to fail.
    EXPECT_EQ(passes(manifest, MacArchitecture::arm64), expected) << name;
  }
}

TEST(ManifestValidation, EachFamilyHasItsOwnAddress) {
  EXPECT_TRUE(passes(validManifest("x64"), MacArchitecture::x64));
  EXPECT_FALSE(passes(validManifest("x64"), MacArchitecture::arm64));
  EXPECT_FALSE(passes(validManifest("arm64"), MacArchitecture::x64));
}

// The JSON text of a valid manifest, with the raw value text of some keys replaced, or the key
// left out where the replacement is nothing.
std::string body(const std::map<std::string, std::optional<std::string>>& changes = {},
                 const std::string& extra = "") {
  // The values are raw JSON, with strings bringing their own quotes, so a replacement can have any
  // type or be no valid JSON at all. Being an array, it also fixes the order of the keys, which
  // the truncated case relies on.
  const std::pair<std::string, std::string> members[] = {
      {"protocolVersion", "2"},
      {"version", "\"3.1.4\""},
      {"platform", "\"mac\""},
      {"arch", "\"arm64\""},
      {"url", "\"" + archiveUrl("3.1.4", "arm64") + "\""},
      {"sizeBytes", "52428800"},
      {"sha256", "\"" + digest + "\""},
  };
  std::string text = "{" + extra;
  bool first = true;  // `extra` brings its own trailing comma
  for (const auto& [key, value] : members) {
    // Three outcomes: a key not in `changes` keeps its valid value, a key with text gets that
    // text, and a key with nothing is left out. Only the members above are looked up, so a
    // misspelt key in `changes` has no effect and leaves the text valid.
    const auto change = changes.find(key);
    const std::optional<std::string> written =
        change == changes.end() ? std::optional<std::string>(value) : change->second;
    if (!written) {
      continue;
    }
    // The comma goes before a member and depends on what has been written so far, so leaving out
    // the first key still gives well-formed text: without protocolVersion it starts
    // {"version":"3.1.4".
    text += (first ? "" : ",") + ("\"" + key + "\":") + *written;
    first = false;
  }
  return text + "}";
}

TEST(ManifestDecoding, ReadsTheSevenKeys) {
  EXPECT_EQ(InstallerManifest::decode(body()), validManifest());
  // Other keys are ignored, wherever they are.
  EXPECT_EQ(InstallerManifest::decode(body({}, "\"channel\":\"beta\",\"notes\":[1,{}],")),
            validManifest());
  // One name in two objects is no duplicate.
  EXPECT_EQ(InstallerManifest::decode(body({}, "\"notes\":[{\"a\":1},{\"a\":2,\"b\":{\"a\":3}}],")),
            validManifest());
  // Decoding checks types only; the rules are validate()'s.
  const InstallerManifest extremes = InstallerManifest::decode(
      body({{"sizeBytes", "9223372036854775807"}, {"protocolVersion", "-9223372036854775808"}}));
  // Both ends of the signed 64-bit range must arrive exactly. A number read by way of a double
  // would not do: 9223372036854775807 would round up to 2^63.
  EXPECT_EQ(extremes.sizeBytes, INT64_MAX);
  EXPECT_EQ(extremes.protocolVersion, INT64_MIN);
}

TEST(ManifestDecoding, ReadsTheIndexDigestsWhenPresent) {
  const std::string directory(64, 'c');
  const std::string code(64, 'd');
  // Passed as `extra`, hence the comma at the end.
  const std::string both =
      "\"centralDirectorySha256\":\"" + directory + "\",\"codeDirectorySha256\":\"" + code + "\",";
  const InstallerManifest full = InstallerManifest::decode(body({}, both));
  EXPECT_EQ(full.centralDirectorySha256, directory);
  EXPECT_EQ(full.codeDirectorySha256, code);
  // True only with both digests: it is false below with neither, and with the code directory's
  // alone.
  EXPECT_TRUE(full.describesArchiveIndex());

  const InstallerManifest plain = InstallerManifest::decode(body());
  EXPECT_FALSE(plain.centralDirectorySha256);
  EXPECT_FALSE(plain.codeDirectorySha256);
  EXPECT_FALSE(plain.describesArchiveIndex());

  // For the optional digests null means the same as absent. For the seven required keys it is an
  // error, as the refusal cases below check.
  const InstallerManifest nulls = InstallerManifest::decode(
      body({}, "\"centralDirectorySha256\":null,\"codeDirectorySha256\":\"" + code + "\","));
  EXPECT_FALSE(nulls.centralDirectorySha256);
  EXPECT_EQ(nulls.codeDirectorySha256, code);
  EXPECT_FALSE(nulls.describesArchiveIndex());

  // Optional does not mean unchecked: a digest that is present with a wrong type fails the whole
  // decoding and is not treated as absent.
  for (const char* wrong : {"\"centralDirectorySha256\":5,", "\"codeDirectorySha256\":[],",
                            "\"codeDirectorySha256\":true,"}) {
    EXPECT_THROW(InstallerManifest::decode(body({}, wrong)), JsonDecodingError) << wrong;
  }
}

// Whether a working area is reused is the seven keys' decision: the index digests follow from
// the archive that `sha256` names.
TEST(ManifestEquality, ComparesTheSevenKeysOnly) {
  InstallerManifest described = validManifest();
  described.centralDirectorySha256 = std::string(64, 'c');
  described.codeDirectorySha256 = std::string(64, 'd');
  EXPECT_EQ(described, validManifest());
  InstallerManifest other = described;
  // Both sides have digests here and differ in one, whereas the comparison before had them on one
  // side only.
  other.codeDirectorySha256 = std::string(64, 'e');
  EXPECT_EQ(described, other);

  using Change = std::function<void(InstallerManifest&)>;
  // One change for each compared key, in the order of the members. A key newly added to the
  // comparison needs an entry here, or nothing notices when it is left out.
  const Change changes[] = {
      [](InstallerManifest& m) { m.protocolVersion = 3; },
      [](InstallerManifest& m) { m.version = "3.1.5"; },
      [](InstallerManifest& m) { m.platform = "Mac"; },
      [](InstallerManifest& m) { m.arch = "x64"; },
      [](InstallerManifest& m) { m.url = url(archiveUrl("3.1.5", "arm64")); },
      [](InstallerManifest& m) { m.sizeBytes += 1; },
      [](InstallerManifest& m) { m.sha256 = std::string(64, 'b'); },
  };
  // The changes have no names, so the index identifies a failure: field 0 is protocolVersion and
  // field 6 is sha256.
  for (std::size_t field = 0; field < std::size(changes); ++field) {
    InstallerManifest changed = described;
    changes[field](changed);
    EXPECT_NE(changed, described) << "field " << field;
  }
}

TEST(ManifestDecoding, RefusesBadBodiesWithTheDecodingError) {
  const char* const keys[] = {"protocolVersion", "version", "platform", "arch", "url",
                              "sizeBytes",       "sha256"};
  std::vector<std::pair<std::string, std::string>> cases;
  // Missing and null are tried for each required key, which gives 14 cases.
  for (const char* key : keys) {
    cases.emplace_back(std::string("missing ") + key, body({{key, std::nullopt}}));
    cases.emplace_back(std::string("null ") + key, body({{key, "null"}}));
  }
  // Integers must be written as integers: 2.0 and 2e0 equal 2 and are still refused. The large
  // sizes sit just past each limit. 9223372036854775808 is one more than INT64_MAX, and
  // 18446744073709551615, the largest unsigned value, would turn into -1 if it were merely cast.
  const std::pair<const char*, std::pair<const char*, const char*>> wrong[] = {
      {"protocolVersion as a string", {"protocolVersion", "\"2\""}},
      {"protocolVersion as a float", {"protocolVersion", "2.0"}},
      {"protocolVersion with an exponent", {"protocolVersion", "2e0"}},
      {"protocolVersion as a bool", {"protocolVersion", "true"}},
      {"sizeBytes as a float", {"sizeBytes", "1024.5"}},
      {"sizeBytes beyond the signed range", {"sizeBytes", "9223372036854775808"}},
      {"sizeBytes as large as unsigned goes", {"sizeBytes", "18446744073709551615"}},
      {"sizeBytes beyond unsigned", {"sizeBytes", "18446744073709551616"}},
      {"sizeBytes below the signed range", {"sizeBytes", "-9223372036854775809"}},
      {"sizeBytes as an array", {"sizeBytes", "[1]"}},
      {"version as a number", {"version", "3"}},
      {"platform as a bool", {"platform", "false"}},
      {"arch as an array", {"arch", "[\"arm64\"]"}},
      {"sha256 as an object", {"sha256", "{}"}},
      {"url as a number", {"url", "5"}},
      {"url not a URL", {"url", "\"not a url\""}},
      {"url relative", {"url", "\"/desktop/releases/3.1.4/mac/arm64/Corvane-arm64.zip\""}},
      {"url empty", {"url", "\"\""}},
  };
  for (const auto& [name, change] : wrong) {
    cases.emplace_back(name, body({{change.first, change.second}}));
  }
  const std::pair<const char*, std::string> documents[] = {
      {"key in another case",
       "{\"ProtocolVersion\":2," + body({{"protocolVersion", std::nullopt}}).substr(1)},
      {"an array", "[" + body() + "]"},
      {"a string", "\"manifest\""},
      {"a number", "2"},
      {"null", "null"},
      {"empty text", ""},
      {"truncated", body().substr(0, 40)},
      {"trailing text", body() + " {}"},
      {"not JSON at all", "<html>busy</html>"},
      {"invalid UTF-8 in a string", body({{"version", "\"3.1.4\xFF\""}})},
      // A key named twice is refused rather than decided by the last one.
      {"a key twice", "{\"version\":\"9.9.9\"," + body().substr(1)},
      {"a key twice, once escaped", "{\"\\u0076ersion\":\"9.9.9\"," + body().substr(1)},
      {"a key twice in an ignored member", body({}, "\"notes\":[{\"a\":1,\"a\":2}],")},
  };
  for (const auto& [name, text] : documents) {
    cases.emplace_back(name, text);
  }
  for (const auto& [name, text] : cases) {
    // The error itself is examined, so EXPECT_THROW would not be enough. An exception of another
    // type is not caught and ends the test.
    try {
      InstallerManifest::decode(text);
      // Records the failure and goes on, so one run shows all the texts that were wrongly
      // accepted.
      ADD_FAILURE() << name << ": decoded " << text;
    } catch (const JsonDecodingError& error) {
      EXPECT_EQ(error.domain(), jsonDecodingDomain) << name;
      // The case's name selects this further check: a duplicate key must be reported as such and
      // not as some other error. Renaming a case without "twice" would silently drop it.
      if (std::string_view(name).find("twice") != std::string_view::npos) {
        EXPECT_NE(std::string(error.what()).find("appears twice"), std::string::npos)
            << name << ": " << error.what();
      }
    }
  }
}

}  // namespace
}  // namespace corvane
