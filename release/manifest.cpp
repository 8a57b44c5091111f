/*
 * Turns a release manifest's JSON into an InstallerManifest and checks it, in two stages with
 * different errors. decode() looks at shape: it parses the text, then takes each value through a
 * helper that throws JsonDecodingError for a missing key or a wrong type. validate() looks at the
 * values, compares them with what the caller expects and fails at the first broken rule. A decoded
 * manifest is therefore not yet an accepted one: a sizeBytes of -5 passes decode() and is refused
 * by validate().
 */
#include "release/manifest.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "foundation/errors.h"
#include "foundation/failure.h"
#include "release/release_layout.h"
#include "release/strict_json.h"

namespace corvane {
namespace {

using Json = nlohmann::json;

// isDottedTriple sets no limit on the digits in a part, so the length needs a bound of its own.
constexpr std::size_t maximumVersionBytes = 64;
constexpr std::int64_t maximumArchiveBytes = std::int64_t{1} << 30;  // one gibibyte

// The reference points into `object`, which has to outlive it; the callers here copy the value out
// before they return.
const Json& member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    throw JsonDecodingError(std::string("key \"") + key + "\" not found");
  }
  return *found;
}

// Without the range check, 9223372036854775808 (2^63) would pass as an integer and turn negative
// in the signed conversion.
std::int64_t integerMember(const Json& object, const char* key) {
  const Json& value = member(object, key);
  // Integers only: 2.0 or 1e3 are numbers of another type, and a bool is not a number at all.
  if (!value.is_number_integer()) {
    throw JsonDecodingError(std::string("\"") + key + "\" is not an integer");
  }
  // The parser keeps positive numbers as unsigned, which reach up to 2^64 - 1.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw JsonDecodingError(std::string("\"") + key + "\" does not fit a signed 64-bit integer");
  }
  return value.get<std::int64_t>();
}

std::string stringMember(const Json& object, const char* key) {
  const Json& value = member(object, key);
  if (!value.is_string()) {
    throw JsonDecodingError(std::string("\"") + key + "\" is not a string");
  }
  return value.get<std::string>();
}

// An optional member: absent or null gives nothing, a string gives itself, anything else is
// refused.
std::optional<std::string> optionalStringMember(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    return std::nullopt;
  }
  if (!found->is_string()) {
    throw JsonDecodingError(std::string("\"") + key + "\" is not a string");
  }
  return found->get<std::string>();
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The whole text is three runs of one or more ASCII digits joined by single dots.
bool isDottedTriple(std::string_view text) {
  int dots = 0;
  bool digitsInPart = false;
  for (const char c : text) {
    if (isDigit(c)) {
      digitsInPart = true;
    } else if (c == '.' && digitsInPart && dots < 2) {
      ++dots;
      digitsInPart = false;
    } else {
      return false;
    }
  }
  return dots == 2 && digitsInPart;
}

bool isSha256Hex(std::string_view text) {
  if (text.size() != 64) {
    return false;
  }
  for (const char c : text) {
    if (!isHexDigit(c)) {
      return false;
    }
  }
  return true;
}

// A manifest field that breaks its rule; the reason names both.
void require(bool rule, std::string_view field, std::string_view what) {
  // Callers build `what` before the call, so its text is put together even when the rule holds.
  if (!rule) {
    throwFailure(InstallerFailure::failed,
                 "manifest field \"" + std::string(field) + "\" " + std::string(what));
  }
}

}  // namespace

InstallerManifest InstallerManifest::decode(std::string_view json) {
  StrictJson text = parseStrictJson(json);
  if (!text.document) {
    throw JsonDecodingError(text.problem);
  }
  // Moved out of the parse result, so text.document must not be read after this.
  const Json document = std::move(*text.document);
  if (!document.is_object()) {
    throw JsonDecodingError("the manifest is not a JSON object");
  }
  InstallerManifest manifest;
  manifest.protocolVersion = integerMember(document, "protocolVersion");
  manifest.version = stringMember(document, "version");
  manifest.platform = stringMember(document, "platform");
  manifest.arch = stringMember(document, "arch");
  const std::string url = stringMember(document, "url");
  // Text that does not parse is a decoding error; a readable address that is the wrong one is left
  // to validate().
  const auto parsed = Url::parse(url);
  if (!parsed) {
    throw JsonDecodingError("\"url\" is not a valid URL");
  }
  manifest.url = *parsed;
  manifest.sizeBytes = integerMember(document, "sizeBytes");
  manifest.sha256 = stringMember(document, "sha256");
  manifest.centralDirectorySha256 = optionalStringMember(document, "centralDirectorySha256");
  manifest.codeDirectorySha256 = optionalStringMember(document, "codeDirectorySha256");
  return manifest;
}

void InstallerManifest::validate(MacArchitecture architecture,
                                 std::string_view storageBaseUrl) const {
  const std::string family(architecture.rawValue());
  // Built before the version has been checked, but compared only after version, platform and arch
  // have passed, so a malformed version is reported under its own name and not as a wrong url.
  const std::string expected = archiveUrl(storageBaseUrl, version, architecture);

  require(protocolVersion == 2, "protocolVersion",
          "is " + std::to_string(protocolVersion) + ", not 2");
  require(version.size() <= maximumVersionBytes, "version",
          "is longer than " + std::to_string(maximumVersionBytes) + " bytes");
  require(isDottedTriple(version), "version", "is not three dot-separated numbers");
  require(platform == "mac", "platform", "is not \"mac\"");
  require(arch == family, "arch", "is not \"" + family + "\"");
  // Character for character: no other scheme, host, letter case, encoding, query or fragment.
  require(url.absoluteString() == expected, "url", "is not " + expected);
  // Both ends are included: 1 and 1073741824 pass, 0 and 1073741825 do not.
  require(
      sizeBytes >= 1 && sizeBytes <= maximumArchiveBytes, "sizeBytes",
      "is " + std::to_string(sizeBytes) + ", outside 1 to " + std::to_string(maximumArchiveBytes));
  require(isSha256Hex(sha256), "sha256", "is not 64 hexadecimal digits");
  // An absent digest passes, and the test before || keeps an empty optional from being
  // dereferenced.
  require(!centralDirectorySha256 || isSha256Hex(*centralDirectorySha256), "centralDirectorySha256",
          "is not 64 hexadecimal digits");
  require(!codeDirectorySha256 || isSha256Hex(*codeDirectorySha256), "codeDirectorySha256",
          "is not 64 hexadecimal digits");
}

bool InstallerManifest::operator==(const InstallerManifest& other) const {
  // Digests are compared as sent: the same sha256 in another letter case passes validate() but
  // makes two manifests unequal.
  return protocolVersion == other.protocolVersion && version == other.version &&
         platform == other.platform && arch == other.arch && url == other.url &&
         sizeBytes == other.sizeBytes && sha256 == other.sha256;
}

}  // namespace corvane
