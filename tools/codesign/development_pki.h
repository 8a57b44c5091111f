// The publisher's code-signing PKI, made with OpenSSL: a root (the trust anchor the installer is
// built with), an intermediate carrying the developer-ID intermediate marker and a leaf carrying
// the application marker with the team identifier as its organisational unit. The root's and the
// intermediate's keys are kept, so that new leaves can be issued under the same root for as long
// as it lives. The knobs exist so that tests can make each way a chain can be wrong.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::codesign {

inline constexpr std::string_view developerIdIntermediateMarker = "1.2.840.113635.100.6.2.6";
inline constexpr std::string_view developerIdApplicationMarker = "1.2.840.113635.100.6.1.13";

// How long each certificate is valid from the moment it is made. A leaf never outlives the
// intermediate that issues it; it is cut short when it would.
inline constexpr std::chrono::years rootLifetime{20};
inline constexpr std::chrono::years intermediateLifetime{10};
inline constexpr std::chrono::years leafLifetime{3};
// A release-statement leaf is re-issued every year, so a leaked one stops replaying old
// statements within a year at most.
inline constexpr std::chrono::years statementLeafLifetime{1};

// What a leaf is issued for, which decides its extensions.
enum class LeafRole {
  codeSigning,  // signs application bundles: codeSigning usage and the application marker
  // signs release statements: the project's own extended key usage alone, no marker; it can
  // sign no app, as a code-signing leaf can sign no statement
  releaseStatement,
};

// The role's name on the command line ("code-signing", "statement"), and the role of a name.
std::string_view leafRoleName(LeafRole role);
std::optional<LeafRole> leafRoleNamed(std::string_view name);

struct DevelopmentPkiOptions {
  std::string team;  // the leaf's organisational unit
  // The certificates' organisation, and the start of their common names; "Development" is
  // added to it for a development PKI.
  std::string publisherName = "Corvane";
  bool development = true;
  LeafRole role = LeafRole::codeSigning;
  std::optional<std::string> leafOrganizationalUnit;  // another OU than the team ("" for none)
  bool intermediateMarker = true;
  bool leafMarker = true;
  bool leafCodeSigningUsage = true;  // extended key usage codeSigning
  // Another extended key usage listed after the role's, by OpenSSL's name or in dotted form
  // (e.g. "anyExtendedKeyUsage"); none when empty.
  std::string leafExtraUsage;
  // The leaf's validity, relative to now (an expired leaf: both in the past).
  std::chrono::seconds leafValidFrom = -std::chrono::hours(1);
  std::chrono::seconds leafValidUntil =
      std::chrono::duration_cast<std::chrono::seconds>(leafLifetime);
};

struct DevelopmentPki {
  std::string rootPem;
  std::string intermediatePem;
  std::string leafPem;
  std::string leafKeyPem;  // PKCS #8, unencrypted
  // The issuing keys. The intermediate's issues more leaves; the root's only a new intermediate.
  // Both belong offline once the PKI is made.
  std::string intermediateKeyPem;
  std::string rootKeyPem;

  std::string chainPem() const { return leafPem + intermediatePem; }
};

// Throws std::runtime_error when OpenSSL fails.
DevelopmentPki makeDevelopmentPki(const DevelopmentPkiOptions& options);

// A new leaf (from the team and leaf fields of `options`) under `pki`'s intermediate: the same
// root and intermediate, another key, named after the intermediate's organisation. Throws
// std::invalid_argument when `pki` has no intermediate key.
DevelopmentPki issueLeaf(const DevelopmentPki& pki, const DevelopmentPkiOptions& options);

// The names of the files a PKI folder holds.
inline constexpr std::string_view pkiFileNames[] = {"root.key", "intermediate.key", "leaf.key",
                                                    "leaf.pem", "intermediate.pem", "chain.pem",
                                                    "root.pem"};
inline constexpr std::string_view leafFileNames[] = {"leaf.key", "leaf.pem", "chain.pem",
                                                     "root.pem"};

// Writes root.key, intermediate.key and leaf.key (mode 0600), leaf.pem, intermediate.pem,
// chain.pem (leaf then intermediate) and root.pem into `directory`, creating it (mode 0700) if
// needed, root.pem last, so a folder with root.pem holds a complete PKI. Refuses, before writing
// anything, a folder that already holds any of these files: keys are never overwritten.
void writePki(const DevelopmentPki& pki, const std::filesystem::path& directory);

// Writes a re-issued leaf's files: leaf.key (0600), leaf.pem, chain.pem and root.pem (the
// anchor, for checking). Refuses a folder that already holds any of them.
void writeLeaf(const DevelopmentPki& pki, const std::filesystem::path& directory);

// The parts of the PKI in `directory` that issue leaves: root.pem, intermediate.pem and
// intermediate.key, checked to belong together (the key is the intermediate's, the root issued
// the intermediate). Throws std::runtime_error naming the file that is missing or wrong.
DevelopmentPki readIssuingPki(const std::filesystem::path& directory);

// "YYYY-MM-DD" of a certificate's notBefore and notAfter.
struct CertificateValidity {
  std::string from;
  std::string until;
};
CertificateValidity validityOf(std::string_view certificatePem);

}  // namespace corvane::codesign
