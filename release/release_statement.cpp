/*
 * Converts release statements between JSON and ReleaseStatement, and UTC times between text and
 * seconds. decode() parses the text, then reads each key through helpers that check type and form;
 * every refusal goes through fail() as a StatementFormatError. Digests are brought to lower case
 * on the way in, and revokes() does the same to its argument, so letter case does not affect a
 * match. Signatures, and whether the statement is current, are not examined here.
 */
#include "release/release_statement.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "release/strict_json.h"

namespace corvane {
namespace {

using Json = nlohmann::json;

// [[noreturn]] lets helpers such as member() and timeMember() end in a call to this without a
// return value.
[[noreturn]] void fail(const std::string& reason) {
  throw StatementFormatError(reason);
}

const Json& member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    fail(std::string("\"") + key + "\" is missing");
  }
  return *found;
}

std::string stringMember(const Json& object, const char* key) {
  const Json& value = member(object, key);
  if (!value.is_string()) {
    fail(std::string("\"") + key + "\" is not a string");
  }
  return value.get<std::string>();
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// 64 hexadecimal digits, either case, as lower case; nothing otherwise.
std::optional<std::string> sha256Digits(std::string text) {
  if (text.size() != 64) {
    return std::nullopt;
  }
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') {
      // Shifts the letter by its distance from 'A': 'C' is 2 past 'A' and becomes 'c'. Digits and
      // lower-case letters stay as they are.
      c = static_cast<char>(c - 'A' + 'a');
    } else if (!isDigit(c) && !(c >= 'a' && c <= 'f')) {
      return std::nullopt;
    }
  }
  return text;
}

std::string digestMember(const Json& object, const char* key) {
  auto digits = sha256Digits(stringMember(object, key));
  if (!digits) {
    fail(std::string("\"") + key + "\" is not 64 hexadecimal digits");
  }
  return std::move(*digits);
}

// parseUtcTime knows only the text, so its error is caught and thrown again with the key in front.
std::chrono::sys_seconds timeMember(const Json& object, const char* key) {
  const std::string text = stringMember(object, key);
  try {
    return parseUtcTime(text);
  } catch (const StatementFormatError& error) {
    fail(std::string("\"") + key + "\": " + error.what());
  }
}

// Reads exactly `count` digits: "2031" gives 2, 20, 203, 2031. The bounds test comes before the
// character is read, so a text that is too short is refused and not read past its end.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t index = at; index < at + count; ++index) {
    if (index >= text.size() || !isDigit(text[index])) {
      fail("\"" + std::string(text) + "\" is not an RFC 3339 UTC time");
    }
    value = value * 10 + (text[index] - '0');
  }
  return value;
}

void expect(std::string_view text, std::size_t at, std::string_view allowed) {
  if (at >= text.size() || allowed.find(text[at]) == std::string_view::npos) {
    fail("\"" + std::string(text) + "\" is not an RFC 3339 UTC time");
  }
}

}  // namespace

std::chrono::sys_seconds parseUtcTime(std::string_view text) {
  using namespace std::chrono;
  // YYYY-MM-DDTHH:MM:SS[.fraction]Z
  const int year = digitsAt(text, 0, 4);
  expect(text, 4, "-");
  const int month = digitsAt(text, 5, 2);
  expect(text, 7, "-");
  const int day = digitsAt(text, 8, 2);
  expect(text, 10, "Tt");
  const int hour = digitsAt(text, 11, 2);
  expect(text, 13, ":");
  const int minute = digitsAt(text, 14, 2);
  expect(text, 16, ":");
  const int second = digitsAt(text, 17, 2);
  // The fixed part fills positions 0 to 18, so a fraction or the designator starts at 19.
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t fractionStart = at;
    while (at < text.size() && isDigit(text[at])) {
      ++at;
    }
    if (at == fractionStart) {
      fail("\"" + std::string(text) + "\" has an empty fraction of a second");
    }
  }
  // An offset such as "+00:00" is refused here, and the length test below refuses whatever follows
  // the designator.
  expect(text, at, "Zz");
  if (at + 1 != text.size()) {
    fail("\"" + std::string(text) + "\" is not an RFC 3339 UTC time");
  }
  const year_month_day date{std::chrono::year(year),
                            std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // A leap second counts as the last second of its minute.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) {
    fail("\"" + std::string(text) + "\" is not a valid date and time");
  }
  // 23:59:60 becomes 23:59:59, so a leap second does not run into the next day.
  return sys_days(date) + hours(hour) + minutes(minute) + seconds(std::min(second, 59));
}

std::string formatUtcTime(std::chrono::sys_seconds time) {
  using namespace std::chrono;
  // floor rounds towards the earlier day, also before 1970: one second before the epoch gives
  // 1969-12-31 and 23:59:59, where truncation would give 1970-01-01 and a negative clock.
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss<seconds> clock(time - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

ReleaseStatement ReleaseStatement::decode(std::string_view json) {
  StrictJson parsed = parseStrictJson(json);
  if (!parsed.document) {
    fail("the statement's content is not JSON: " + parsed.problem);
  }
  const Json document = std::move(*parsed.document);
  if (!document.is_object()) {
    fail("the statement's content is not a JSON object");
  }
  ReleaseStatement statement;
  statement.manifestSha256 = digestMember(document, "manifestSha256");
  statement.bundleIdentifier = stringMember(document, "bundleIdentifier");
  statement.version = stringMember(document, "version");
  statement.architecture = stringMember(document, "architecture");
  statement.issued = timeMember(document, "issued");
  statement.expires = timeMember(document, "expires");
  // Equal times are refused too. Fractions are already dropped, so an issue time ending in 00.2Z
  // and an expiry ending in 00.9Z of the same minute count as equal.
  if (statement.expires <= statement.issued) {
    fail("\"expires\" is not after \"issued\"");
  }
  const Json& revoked = member(document, "revokedSigners");
  if (!revoked.is_array()) {
    fail("\"revokedSigners\" is not an array");
  }
  // One bad entry refuses the whole statement, so no revocation is skipped silently. An empty
  // array is accepted and revokes nothing.
  for (const Json& entry : revoked) {
    auto digits = entry.is_string() ? sha256Digits(entry.get<std::string>()) : std::nullopt;
    if (!digits) {
      fail("an entry of \"revokedSigners\" is not 64 hexadecimal digits");
    }
    statement.revokedSigners.push_back(std::move(*digits));
  }
  // Absent or null leaves the default, false; the string "true" is refused.
  if (const auto found = document.find("allowDowngrade");
      found != document.end() && !found->is_null()) {
    if (!found->is_boolean()) {
      fail("\"allowDowngrade\" is not a boolean");
    }
    statement.allowDowngrade = found->get<bool>();
  }
  return statement;
}

std::string ReleaseStatement::encode() const {
  // ordered_json keeps the keys in the order they are added here, where plain nlohmann::json would
  // sort them by name. The fields are written as they stand, without the checks decode() makes.
  nlohmann::ordered_json json;
  json["manifestSha256"] = manifestSha256;
  json["bundleIdentifier"] = bundleIdentifier;
  json["version"] = version;
  json["architecture"] = architecture;
  json["issued"] = formatUtcTime(issued);
  json["expires"] = formatUtcTime(expires);
  json["revokedSigners"] = revokedSigners;
  json["allowDowngrade"] = allowDowngrade;
  return json.dump(2) + "\n";
}

// A malformed digest gives false, the same answer as for a certificate that is not listed. The
// stored entries are compared as they are, so code that fills revokedSigners without decode() must
// use lower case.
bool ReleaseStatement::revokes(std::string_view certificateSha256) const {
  const auto digits = sha256Digits(std::string(certificateSha256));
  return digits &&
         std::find(revokedSigners.begin(), revokedSigners.end(), *digits) != revokedSigners.end();
}

}  // namespace corvane
