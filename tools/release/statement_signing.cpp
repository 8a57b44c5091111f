/*
 * Builds the statement for a manifest, signs it as CMS, and computes the digest by which a revoked
 * certificate is listed. The usual path is statementFor, which fills in the content from the
 * manifest and the terms, then signReleaseStatement, which encodes that content and returns the
 * signed DER bytes. revokedSignerOf supplies entries for the terms' revocation list. Failures in
 * signing or in reading a certificate become ReleaseError.
 */
#include "tools/release/statement_signing.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>

#include "engine/app_identifier.h"
#include "platform/codesign/openssl_handles.h"
#include "platform/codesign/signer_role.h"
#include "platform/crypto/sha256.h"
#include "tools/release/release_package.h"

namespace corvane::release_tool {

namespace openssl = platform::openssl;

ReleaseStatement statementFor(const std::string& manifestBytes, const InstallerManifest& manifest,
                              const StatementTerms& terms) {
  ReleaseStatement statement;
  // The digest covers the bytes as given, while version and architecture come from the decoded
  // manifest. The caller must pass the bytes that manifest was decoded from; nothing here compares
  // them.
  statement.manifestSha256 = platform::sha256Hex(manifestBytes);
  statement.bundleIdentifier = std::string(desktopAppIdentifier);
  statement.version = manifest.version;
  statement.architecture = manifest.arch;
  statement.issued = terms.issued;
  statement.expires = terms.issued + terms.validFor;
  statement.revokedSigners = terms.revokedSigners;
  // std::unique removes only neighbouring duplicates, so the list is sorted first: b, a, b becomes
  // a, b, b and then a, b. Lists merged from several sources may therefore repeat entries.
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
  // CMS_BINARY keeps OpenSSL from converting line endings, so the encoded bytes are signed
  // unchanged. CMS_PARTIAL leaves the structure open for the signer and chain added below;
  // CMS_final then closes it, which is why the flag is removed there.
  constexpr unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
  const openssl::Cms cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  if (!cms || CMS_add1_signer(cms.get(), identity.leaf(), identity.key(), EVP_sha256(),
                              flags & ~CMS_PARTIAL) == nullptr) {
    throw ReleaseError("cannot start the statement's signature: " + openssl::takeErrorText());
  }
  // Starts at 1 because CMS_add1_signer has already put the leaf's certificate in.
  for (std::size_t index = 1; index < identity.chain().size(); ++index) {
    if (CMS_add1_cert(cms.get(), identity.chain()[index].get()) != 1) {
      throw ReleaseError("cannot add the statement's chain: " + openssl::takeErrorText());
    }
  }
  if (CMS_final(cms.get(), data.get(), nullptr, flags & ~CMS_PARTIAL) != 1) {
    throw ReleaseError("cannot sign the statement: " + openssl::takeErrorText());
  }
  const openssl::Bio out(BIO_new(BIO_s_mem()));
  if (!out || i2d_CMS_bio(out.get(), cms.get()) != 1) {
    throw ReleaseError("cannot encode the statement: " + openssl::takeErrorText());
  }
  // The pointer leads into memory owned by out, so the bytes are copied before out is released.
  // The length is passed along because DER may contain zero bytes.
  char* bytes = nullptr;
  const long length = BIO_get_mem_data(out.get(), &bytes);
  return std::string(bytes, static_cast<std::size_t>(length));
}

std::string revokedSignerOf(const std::string& pem) {
  const auto bio = openssl::memoryReader(pem.data(), pem.size());
  const openssl::Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!certificate) {
    // The message below is fixed text, so OpenSSL's queued errors are dropped here; otherwise they
    // could turn up in the report of a later, unrelated failure.
    ERR_clear_error();
    throw ReleaseError("--revoke: not a PEM certificate");
  }
  return platform::certificateSha256(certificate.get());
}

}  // namespace corvane::release_tool
