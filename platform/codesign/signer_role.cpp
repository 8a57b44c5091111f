#include "platform/codesign/signer_role.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "platform/codesign/openssl_handles.h"
#include "platform/crypto/sha256.h"

namespace corvane::platform {
namespace {

using UsageList = std::unique_ptr<EXTENDED_KEY_USAGE,
                                  openssl::Deleter<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>>;

}  // namespace

bool hasSignerUsage(X509* certificate, SignerRole role) {
  const UsageList usages(static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr)));
  ERR_clear_error();
  if (!usages) {
    return false;
  }
  // The standard usage is the library's own static object; ours is made here.
  const openssl::Object ours(role == SignerRole::releaseStatement
                                 ? OBJ_txt2obj(std::string(releaseStatementUsage).c_str(), 1)
                                 : nullptr);
  const ASN1_OBJECT* wanted = role == SignerRole::code ? OBJ_nid2obj(NID_code_sign) : ours.get();
  if (wanted == nullptr) {
    ERR_clear_error();
    return false;
  }
  for (int index = 0; index < sk_ASN1_OBJECT_num(usages.get()); ++index) {
    if (OBJ_cmp(sk_ASN1_OBJECT_value(usages.get(), index), wanted) == 0) {
      return true;
    }
  }
  return false;
}

std::string signerRoleProblem(X509* leaf, SignerRole role) {
  const bool code = hasSignerUsage(leaf, SignerRole::code);
  const bool statement = hasSignerUsage(leaf, SignerRole::releaseStatement);
  if (code && statement) {
    return "the signing certificate claims both code signing and release statements";
  }
  if (role == SignerRole::code && !code) {
    return statement ? "the signing certificate signs release statements, not code"
                     : "the signing certificate is not for code signing";
  }
  if (role == SignerRole::releaseStatement && !statement) {
    return code ? "the signing certificate signs code, not release statements"
                : "the signing certificate is not for release statements";
  }
  return {};
}

std::string certificateSha256(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  const openssl::Bytes owned(der);
  if (length <= 0) {
    ERR_clear_error();
    throw std::runtime_error("cannot encode a certificate");
  }
  return sha256Hex(
      std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length)));
}

std::string certificateSubject(X509* certificate) {
  openssl::Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0,
                                 XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
    return "?";
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::chrono::sys_seconds certificateNotAfter(X509* certificate) {
  std::tm parts{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &parts) != 1) {
    ERR_clear_error();
    return std::chrono::sys_seconds{};
  }
  return std::chrono::sys_seconds{std::chrono::seconds{::timegm(&parts)}};
}

}  // namespace corvane::platform
