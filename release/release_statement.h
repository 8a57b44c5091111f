// The release statement: the publisher's signed word on one manifest (its exact bytes, the app,
// the version and the processor family), how long that word holds, which signing certificates
// are revoked and whether going back to an older version is intended. It travels as the attached
// content of a CMS SignedData beside the manifest; this is its JSON form.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct ReleaseStatement {
  std::string manifestSha256;  // 64 lower-case hexadecimal digits
  std::string bundleIdentifier;
  std::string version;
  std::string architecture;  // "arm64" or "x64"
  std::chrono::sys_seconds issued;
  std::chrono::sys_seconds expires;
  std::vector<std::string> revokedSigners;  // SHA-256 of each revoked leaf certificate (DER)
  bool allowDowngrade = false;

  // Strict decoding: one JSON object with every key but allowDowngrade (other keys are ignored),
  // digests of 64 hexadecimal digits (kept in lower case), times in RFC 3339 UTC, and `expires`
  // after `issued`. Throws StatementFormatError naming the key at fault.
  static ReleaseStatement decode(std::string_view json);

  // The JSON text, keys in their usual order, times as YYYY-MM-DDTHH:MM:SSZ.
  std::string encode() const;

  bool revokes(std::string_view certificateSha256) const;

  bool operator==(const ReleaseStatement&) const = default;
};

class StatementFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// RFC 3339 with the UTC designator "Z" (or "z"), seconds required, fractional seconds allowed
// and dropped. Throws StatementFormatError.
std::chrono::sys_seconds parseUtcTime(std::string_view text);
std::string formatUtcTime(std::chrono::sys_seconds time);

}  // namespace corvane
