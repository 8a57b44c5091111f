/*
 * Turns a manifest and a set of terms into a signed release statement, and checks beforehand that
 * the signing key can back those terms. termsForSigner comes first: it verifies the leaf's chain
 * and may shorten the expiry. The resulting terms go to statementFor, which fills in the content,
 * and signReleaseStatement encodes and signs that as DER. revokedSignerOf stands apart and
 * produces the digests that the terms list as revoked. Failures surface as ReleaseError, with
 * OpenSSL's own error text where that helps.
 */
#include "tools/release/statement_signing.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <memory>

#include "engine/app_identifier.h"
#include "platform/codesign/openssl_handles.h"
#include "platform/codesign/signer_role.h"
#include "platform/crypto/sha256.h"
#include "tools/release/release_package.h"

namespace corvane::release_tool {

namespace openssl = platform::openssl;

// `manifest` must be the decoded form of `manifestBytes`; nothing here compares the two. The
// digest covers the bytes as given, so a manifest encoded afresh with other spacing would no
// longer match.
ReleaseStatement statementFor(const std::string& manifestBytes, const InstallerManifest& manifest,
                              const StatementTerms& terms) {
  ReleaseStatement statement;
  statement.manifestSha256 = platform::sha256Hex(manifestBytes);
  statement.bundleIdentifier = std::string(desktopAppIdentifier);
  statement.version = manifest.version;
  statement.architecture = manifest.arch;
  statement.issued = terms.issued;
  // The earlier of the two ends wins. With validFor at 30 days, an expiresAt 12 days after issue
  // gives 12 days, while one 45 days after issue, or none, gives 30.
  statement.expires = terms.expiresAt && *terms.expiresAt < terms.issued + terms.validFor
                          ? *terms.expiresAt
                          : terms.issued + terms.validFor;
  statement.revokedSigners = terms.revokedSigners;
  // std::unique drops only neighbouring duplicates, so the sort has to come first: {b, a, b}
  // becomes {a, b, b}, then {a, b}. The sort also makes the content independent of the order in
  // which revocations were gathered.
  std::sort(statement.revokedSigners.begin(), statement.revokedSigners.end());
  statement.revokedSigners.erase(
      std::unique(statement.revokedSigners.begin(), statement.revokedSigners.end()),
      statement.revokedSigners.end());
  statement.allowDowngrade = terms.allowDowngrade;
  return statement;
}

std::string signReleaseStatement(const ReleaseStatement& statement,
                                 const codesign::SigningIdentity& identity) {
  // The installer would refuse any other signer; say so here, before anything is published.
  if (const std::string problem =
          platform::signerRoleProblem(identity.leaf(), platform::SignerRole::releaseStatement);
      !problem.empty()) {
    throw ReleaseError("--statement-key: " + problem +
                       " (issue one with corvane-codesign issue-leaf --role statement)");
  }
  const std::string content = statement.encode();
  const auto data = openssl::memoryReader(content.data(), content.size());
  // CMS_PARTIAL keeps the structure open so that the signer and chain can be added before
  // CMS_final. CMS_BINARY keeps the content from being converted as MIME text, which would change
  // the signed bytes. CMS_DETACHED is absent, so the content travels inside the signature.
  constexpr unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
  const openssl::Cms cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  if (!cms || CMS_add1_signer(cms.get(), identity.leaf(), identity.key(), EVP_sha256(),
                              flags & ~CMS_PARTIAL) == nullptr) {
    throw ReleaseError("cannot start the statement's signature: " + openssl::takeErrorText());
  }
  // Starts at 1 because CMS_add1_signer has already embedded the leaf, taken to be at index 0. A
  // chain of one certificate adds nothing here.
  for (std::size_t index = 1; index < identity.chain().size(); ++index) {
    if (CMS_add1_cert(cms.get(), identity.chain()[index].get()) != 1) {
      throw ReleaseError("cannot add the statement's chain: " + openssl::takeErrorText());
    }
  }
  // The content is read, digested and signed only now, so signers and their settings must be
  // complete by this point.
  if (CMS_final(cms.get(), data.get(), nullptr, flags & ~CMS_PARTIAL) != 1) {
    throw ReleaseError("cannot sign the statement: " + openssl::takeErrorText());
  }
  const openssl::Bio out(BIO_new(BIO_s_mem()));
  if (!out || i2d_CMS_bio(out.get(), cms.get()) != 1) {
    throw ReleaseError("cannot encode the statement: " + openssl::takeErrorText());
  }
  // `bytes` points into the memory BIO, which frees it when `out` goes, so the result is copied
  // out. The explicit length matters because DER can contain zero bytes.
  char* bytes = nullptr;
  const long length = BIO_get_mem_data(out.get(), &bytes);
  return std::string(bytes, static_cast<std::size_t>(length));
}

std::string revokedSignerOf(const std::string& pem) {
  const auto bio = openssl::memoryReader(pem.data(), pem.size());
  const openssl::Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!certificate) {
    // The failed parse leaves entries in this thread's OpenSSL error queue. Left there, they could
    // turn up in the text of a later, unrelated failure.
    ERR_clear_error();
    throw ReleaseError("--revoke: not a PEM certificate");
  }
  if (platform::hasSignerUsage(certificate.get(), platform::SignerRole::releaseStatement)) {
    throw ReleaseError(
        "--revoke: " + platform::certificateSubject(certificate.get()) +
        " is a release-statement leaf. Revocation names app signers only; installers never apply "
        "it to statements. Against a leaked statement key, issue a new statement leaf "
        "(corvane-codesign issue-leaf --role statement) and restate the tree with it at once: "
        "the old leaf's statements then stop at their expiry, and the old leaf's own expiry "
        "bounds what it can still sign (docs/security.md)");
  }
  // restateTree compares this digest as plain text with the one appSignerOf reports, so both must
  // keep the same spelling.
  return platform::certificateSha256(certificate.get());
}

SignerTerms termsForSigner(const codesign::SigningIdentity& identity, const std::string& anchorPem,
                           StatementTerms terms) {
  const auto bio = openssl::memoryReader(anchorPem.data(), anchorPem.size());
  const openssl::Certificate anchor(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!anchor) {
    ERR_clear_error();
    throw ReleaseError("--anchor: not a PEM certificate");
  }
  // The store holds the anchor alone, so it is the only trust root. The identity's other
  // certificates merely help to build the path.
  const std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                      X509_STORE_free);
  // sk_X509_free releases the stack but not its certificates, which still belong to `identity`.
  const std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
      sk_X509_new_null(), [](STACK_OF(X509) * stack) { sk_X509_free(stack); });
  // Declared last so that it is destroyed first: the context keeps plain pointers to the store and
  // the stack.
  const std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(
      X509_STORE_CTX_new(), X509_STORE_CTX_free);
  if (!store || !untrusted || !context || X509_STORE_add_cert(store.get(), anchor.get()) != 1) {
    throw ReleaseError("cannot check the statement leaf's chain: " + openssl::takeErrorText());
  }
  // Ends up as the earliest end among the anchor and the whole chain, leaf included. An anchor
  // good for ten years, an issuer for two and a leaf for 20 days give 20 days.
  std::chrono::sys_seconds lastValid = platform::certificateNotAfter(anchor.get());
  for (std::size_t index = 0; index < identity.chain().size(); ++index) {
    X509* certificate = identity.chain()[index].get();
    lastValid = std::min(lastValid, platform::certificateNotAfter(certificate));
    if (index > 0) {
      sk_X509_push(untrusted.get(), certificate);
    }
  }
  if (X509_STORE_CTX_init(context.get(), store.get(), identity.leaf(), untrusted.get()) != 1) {
    throw ReleaseError("cannot check the statement leaf's chain: " + openssl::takeErrorText());
  }
  // Installers check the chain when they receive the statement: from its issue on, or from now
  // for one dated back.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::chrono::sys_seconds checkedAt = std::max(terms.issued, now);
  // Replaces the clock as the time of the check. A statement dated three days back is checked at
  // the present time, one dated two days ahead at its issue.
  X509_STORE_CTX_set_time(context.get(), 0, checkedAt.time_since_epoch().count());
  if (X509_verify_cert(context.get()) != 1) {
    const int error = X509_STORE_CTX_get_error(context.get());
    ERR_clear_error();
    throw ReleaseError("--statement-chain: " + platform::certificateSubject(identity.leaf()) +
                       " does not chain to the anchor " +
                       platform::certificateSubject(anchor.get()) + " at " +
                       formatUtcTime(checkedAt) + ": " + X509_verify_cert_error_string(error) +
                       " (installers would refuse every statement it signs)");
  }
  SignerTerms checked{terms, std::nullopt};
  // With 30 days asked and a chain that ends on day 12, expiresAt becomes day 12 and statementFor
  // then picks it. A chain that ends exactly on day 30 changes nothing and gives no warning.
  if (lastValid < terms.issued + terms.validFor) {
    checked.terms.expiresAt = lastValid;
    checked.warning = "the statement leaf " + platform::certificateSubject(identity.leaf()) +
                      " (or its chain) expires at " + formatUtcTime(lastValid) + ", before the " +
                      std::to_string(terms.validFor.count()) +
                      " days asked: the statement expires then. Issue a new statement leaf "
                      "(corvane-codesign issue-leaf --role statement) and restate with it";
  }
  return checked;
}

}  // namespace corvane::release_tool
