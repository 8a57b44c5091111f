/*
 * Checks a CMS signed message that carries its own content and returns that content with details
 * of the signing certificate. Control runs straight down through one function: decode the DER,
 * restrict its shape, check the signature, build the chain to the given anchor, then check the
 * signer's role. Each refusal throws CodeSignatureError, so a caller gets content only after every
 * step has passed. The OpenSSL objects created on the way sit in owning handles, which release
 * them on a throw as well.
 */
#include "platform/codesign/signed_statement.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>

#include "platform/codesign/code_signature_error.h"
#include "platform/codesign/openssl_handles.h"
#include "platform/codesign/signer_role.h"

namespace corvane::platform {
namespace {

[[noreturn]] void fail(const std::string& reason) {
  throw CodeSignatureError(reason);
}

// The error queue is emptied even on success, because takeErrorText reports the first queued error
// and a leftover from here would end up in a later message.
openssl::Certificate parseAnchor(std::string_view pem) {
  const auto bio = openssl::memoryReader(pem.data(), pem.size());
  openssl::Certificate anchor(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!anchor) {
    fail("the trust anchor is not a PEM certificate");
  }
  return anchor;
}

// Copies the bytes, since the pointer from BIO_get_mem_data belongs to the BIO. An empty BIO gives
// an empty string.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

VerifiedStatement verifySignedStatement(std::string_view der, std::string_view anchorPem) {
  const auto anchor = parseAnchor(anchorPem);
  // d2i_CMS_ContentInfo takes its length as a long, so the size is bounded before the cast.
  if (der.size() > static_cast<std::size_t>(LONG_MAX)) {
    fail("the statement is too large");
  }
  // Decoding moves this pointer just past the structure it read; the comparison with the end of
  // the input below relies on that.
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  const openssl::Cms cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    ERR_clear_error();
    fail("the statement is not CMS signed data");
  }
  // Nothing may follow the DER structure: a statement is exactly what was signed.
  if (cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    fail("the statement has bytes after its signed data");
  }
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) {
    fail("the statement must have exactly one signer");
  }
  // CMS_verify below gets no separate content, so the content has to be inside the structure.
  if (CMS_is_detached(cms.get()) != 0) {
    fail("the statement carries no content of its own");
  }
  if (OBJ_obj2nid(CMS_get0_eContentType(cms.get())) != NID_pkcs7_data) {
    fail("the statement's content is not of the data type");
  }
  CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
  X509_ALGOR* digestAlgorithm = nullptr;
  CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digestAlgorithm, nullptr);
  const ASN1_OBJECT* digestObject = nullptr;
  X509_ALGOR_get0(&digestObject, nullptr, nullptr, digestAlgorithm);
  if (OBJ_obj2nid(digestObject) != NID_sha256) {
    fail("the statement's digest is not SHA-256");
  }

  // The anchor is the only certificate put in the store and no default paths are loaded, so the
  // system's trusted roots play no part.
  const openssl::CertificateStore store(X509_STORE_new());
  if (!store || X509_STORE_add_cert(store.get(), anchor.get()) != 1 ||
      X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY) != 1 ||
      X509_STORE_set_flags(store.get(), X509_V_FLAG_X509_STRICT) != 1) {
    fail("cannot set up certificate verification: " + openssl::takeErrorText());
  }
  const openssl::Bio content(BIO_new(BIO_s_mem()));
  if (!content) {
    fail("cannot set up statement verification: " + openssl::takeErrorText());
  }
  // The chain is built below, where its end can be compared with the anchor; here only the
  // signature over the attached content.
  if (CMS_verify(cms.get(), nullptr, store.get(), nullptr, content.get(),
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    fail("the statement's signature does not match its content: " + openssl::takeErrorText());
  }
  // Read only after CMS_verify, which is what matches the signer info to one of the carried
  // certificates.
  X509* signingCertificate = nullptr;  // lent by the signer info
  CMS_SignerInfo_get0_algs(signer, nullptr, &signingCertificate, nullptr, nullptr);
  if (signingCertificate == nullptr) {
    fail("the statement carries no signing certificate");
  }

  // The carried certificates serve only as untrusted candidates for building the chain.
  const openssl::CertificateStack carried(CMS_get1_certs(cms.get()));
  const openssl::StoreContext context(X509_STORE_CTX_new());
  if (!context ||
      X509_STORE_CTX_init(context.get(), store.get(), signingCertificate, carried.get()) != 1) {
    fail("cannot set up certificate verification: " + openssl::takeErrorText());
  }
  // No verification time is set, so validity periods are judged at the current time.
  if (X509_verify_cert(context.get()) != 1) {
    const int error = X509_STORE_CTX_get_error(context.get());
    ERR_clear_error();
    fail(std::string("the statement's signing certificate is not trusted: ") +
         X509_verify_cert_error_string(error));
  }
  // The chain runs from the leaf to its end: a leaf issued directly by the anchor gives two
  // entries, with the anchor at index 1.
  const openssl::CertificateStack chain(X509_STORE_CTX_get1_chain(context.get()));
  if (!chain || sk_X509_num(chain.get()) < 2 ||
      X509_cmp(sk_X509_value(chain.get(), sk_X509_num(chain.get()) - 1), anchor.get()) != 0) {
    fail("the statement's signing certificate is the trust anchor itself or does not chain to it");
  }
  if (const std::string problem =
          signerRoleProblem(signingCertificate, SignerRole::releaseStatement);
      !problem.empty()) {
    fail(problem);
  }
  return VerifiedStatement{bioText(content.get()), certificateSha256(signingCertificate),
                           certificateSubject(signingCertificate),
                           certificateNotAfter(signingCertificate)};
}

}  // namespace corvane::platform
