// Writing release statements: the content for a published manifest, and its signature by a
// release-statement leaf (CMS SignedData, DER, content attached).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "release/manifest.h"
#include "release/release_statement.h"
#include "tools/codesign/signer.h"

namespace corvane::release_tool {

struct StatementTerms {
  std::chrono::sys_seconds issued =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::chrono::days validFor{30};
  std::vector<std::string> revokedSigners;  // SHA-256 of each revoked leaf
  bool allowDowngrade = false;
  // An expiry earlier than issued + validFor: the last moment the statement leaf's chain is
  // valid, when that comes first.
  std::optional<std::chrono::sys_seconds> expiresAt;
};

// The statement over `manifestBytes` (exactly what the origin serves), for the manifest they
// hold.
ReleaseStatement statementFor(const std::string& manifestBytes, const InstallerManifest& manifest,
                              const StatementTerms& terms);

// Signs with `identity`, which must be a release-statement leaf. Throws ReleaseError.
std::string signReleaseStatement(const ReleaseStatement& statement,
                                 const codesign::SigningIdentity& identity);

// The SHA-256 of the first certificate in `pem`, as revocation names it. Throws ReleaseError, and
// refuses a release-statement leaf: revocation applies to app signers only.
std::string revokedSignerOf(const std::string& pem);

// The terms as `identity` can honour them, checked before anything is signed: its chain must
// end at `anchorPem` and be valid when the statement is issued, or now for a statement dated
// back (ReleaseError otherwise). A chain
// that expires before the statement would is the statement's expiry: `warning` then says so.
struct SignerTerms {
  StatementTerms terms;
  std::optional<std::string> warning;
};
SignerTerms termsForSigner(const codesign::SigningIdentity& identity, const std::string& anchorPem,
                           StatementTerms terms);

}  // namespace corvane::release_tool
