// A development PKI for code signing, made with OpenSSL: a root (the trust anchor), an
// intermediate carrying the developer-ID intermediate marker and a leaf carrying the application
// marker with the team identifier as its organisational unit. The knobs exist so that tests can
// make each way a chain can be wrong.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::codesign {

inline constexpr std::string_view developerIdIntermediateMarker = "1.2.840.113635.100.6.2.6";
inline constexpr std::string_view developerIdApplicationMarker = "1.2.840.113635.100.6.1.13";

// What a leaf signs: apps (codeSigning usage and the application marker) or release statements
// (the project's own usage, without the marker). One leaf never serves both.
enum class LeafRole { codeSigning, releaseStatement };

struct DevelopmentPkiOptions {
  std::string team;                                   // the leaf's organisational unit
  std::optional<std::string> leafOrganizationalUnit;  // another OU than the team ("" for none)
  bool intermediateMarker = true;
  bool leafMarker = true;
  bool leafCodeSigningUsage = true;  // extended key usage codeSigning
  LeafRole leafRole = LeafRole::codeSigning;
  // The leaf's validity, relative to now (an expired leaf: both in the past).
  std::chrono::seconds leafValidFrom = -std::chrono::hours(1);
  std::chrono::seconds leafValidUntil = std::chrono::hours(24 * 365 * 10);
};

struct DevelopmentPki {
  std::string rootPem;
  std::string intermediatePem;
  std::string leafPem;
  std::string leafKeyPem;  // PKCS #8, unencrypted: for development only
  // Kept in memory only, to issue more leaves under the same intermediate; never written.
  std::string intermediateKeyPem;

  std::string chainPem() const { return leafPem + intermediatePem; }
};

// Throws std::runtime_error when OpenSSL fails.
DevelopmentPki makeDevelopmentPki(const DevelopmentPkiOptions& options);

// A new leaf (from the leaf fields of `options`) under `pki`'s intermediate: the same root and
// intermediate, another key. Throws std::invalid_argument when `pki` has no intermediate key.
DevelopmentPki issueLeaf(const DevelopmentPki& pki, const DevelopmentPkiOptions& options);

// Writes root.pem, intermediate.pem, leaf.pem, chain.pem (leaf then intermediate) and leaf.key
// (mode 0600) into `directory`, creating it (mode 0700) if needed. Each file is replaced
// atomically, root.pem last, so a folder with root.pem holds a complete PKI.
void writeDevelopmentPki(const DevelopmentPki& pki, const std::filesystem::path& directory);

// Writes a release-statement leaf issued with issueLeaf() into `directory` beside a PKI:
// statement.pem, statement-chain.pem (leaf then intermediate) and statement.key (mode 0600).
void writeStatementSigner(const DevelopmentPki& issued, const std::filesystem::path& directory);

}  // namespace corvane::codesign
