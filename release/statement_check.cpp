/*
 * Turns the signed bytes of a release statement into a ReleaseStatement that matches one received
 * manifest, or fails with a reason. The signature is verified first and only the content it yields
 * is decoded; the fields are then compared with the manifest, the machine and the clock, and the
 * first mismatch ends the check. The revoked signers and the downgrade permission are not examined
 * here, so acting on them is left to whoever receives the statement. The expiry warning is a
 * separate calculation on a statement already decoded.
 */
#include "release/statement_check.h"

#include <exception>
#include <string>

#include "foundation/failure.h"
#include "platform/codesign/signed_statement.h"
#include "platform/crypto/sha256.h"

namespace corvane {
namespace {

// Does not return, so the code after each check may rely on the tested condition having held.
[[noreturn]] void refuse(const std::string& reason) {
  throwFailure(InstallerFailure::failed, "the release statement " + reason);
}

std::string inQuotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

ReleaseStatement checkReleaseStatement(std::string_view signedStatement, std::string_view anchorPem,
                                       const ManifestAnswer& manifest, MacArchitecture architecture,
                                       std::string_view bundleIdentifier,
                                       std::chrono::sys_seconds now) {
  platform::VerifiedStatement verified;
  try {
    verified = platform::verifySignedStatement(signedStatement, anchorPem);
  } catch (const std::exception& error) {
    refuse(std::string("is not signed by the publisher: ") + error.what());
  }
  ReleaseStatement statement;
  // Only a format error is reworded here; other exceptions pass through, whereas the signature
  // step above turns every standard exception into a refusal.
  try {
    statement = ReleaseStatement::decode(verified.content);
  } catch (const StatementFormatError& error) {
    refuse(std::string("is malformed: ") + error.what());
  }
  // The digest covers the body as received, not the parsed manifest, so even a change of white
  // space gives another digest. The comparison is plain text and relies on decode having put the
  // statement's digits in lower case.
  const std::string manifestDigest = platform::sha256Hex(manifest.body);
  if (statement.manifestSha256 != manifestDigest) {
    refuse("is over another manifest: its manifestSha256 is " + statement.manifestSha256 +
           ", the manifest from " + manifest.address.absoluteString() + " has " + manifestDigest);
  }
  if (statement.bundleIdentifier != bundleIdentifier) {
    refuse("names the app " + inQuotes(statement.bundleIdentifier) + ", not " +
           inQuotes(bundleIdentifier));
  }
  if (statement.version != manifest.manifest.version) {
    refuse("is for version " + inQuotes(statement.version) + ", the manifest's is " +
           inQuotes(manifest.manifest.version));
  }
  // All three must agree: a statement and a manifest both for x64 are still refused on an arm64
  // machine.
  if (statement.architecture != manifest.manifest.arch ||
      statement.architecture != architecture.rawValue()) {
    refuse("is for the processor family " + inQuotes(statement.architecture) +
           ", the manifest's is " + inQuotes(manifest.manifest.arch) + " and this machine's " +
           inQuotes(architecture.rawValue()));
  }
  // Exactly 24 hours ahead still passes.
  if (statement.issued > now + statementIssuedAheadLimit) {
    refuse("was issued at " + formatUtcTime(statement.issued) +
           ", more than 24 hours ahead of the clock (" + formatUtcTime(now) + ")");
  }
  // The second of expiry already counts as expired.
  if (statement.expires <= now) {
    refuse("expired at " + formatUtcTime(statement.expires) + " (now " + formatUtcTime(now) + ")");
  }
  return statement;
}

std::optional<std::string> statementExpiryWarning(const ReleaseStatement& statement,
                                                  std::chrono::sys_seconds now) {
  if (statement.expires - now > statementRenewalWarning) {
    return std::nullopt;
  }
  // Rounding down keeps the text from promising more time than is left: 71 hours 59 minutes
  // becomes 71 hours, and 71 / 24 gives "in 2 days". Below 48 hours the text counts hours, so 47
  // gives "in 47 hours".
  const auto left = std::chrono::floor<std::chrono::hours>(statement.expires - now);
  const std::string when = left.count() >= 48 ? "in " + std::to_string(left.count() / 24) + " days"
                           : left.count() > 0 ? "in " + std::to_string(left.count()) + " hours"
                                              : "within the hour";
  return "the release statement of " + statement.version + " for " + statement.architecture +
         " expires at " + formatUtcTime(statement.expires) + ", " + when +
         ": restate the tree (corvane-release restate) before installers refuse it";
}

}  // namespace corvane
