/*
 * Decides whether a leaf certificate may sign in a given role, and reads what identifies it:
 * digest, subject and expiry. The role checks decode the extended key usage into pairs of dotted
 * identifier and display name; decisions compare the dotted form, and the name serves just the
 * failure text. Certificates are borrowed and results are copies, so no result depends on a
 * certificate's lifetime.
 */
#include "platform/codesign/signer_role.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "platform/codesign/openssl_handles.h"
#include "platform/crypto/sha256.h"

namespace corvane::platform {
namespace {

using UsageList = std::unique_ptr<EXTENDED_KEY_USAGE,
                                  openssl::Deleter<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>>;

// The standard codeSigning usage (id-kp-codeSigning).
constexpr std::string_view codeSigningUsage = "1.3.6.1.5.5.7.3.3";

// An object identifier in dotted form, or by its short name where OpenSSL knows one.
std::string objectText(const ASN1_OBJECT* object, bool dotted) {
  if (!dotted) {
    if (const int nid = OBJ_obj2nid(object); nid != NID_undef) {
      if (const char* name = OBJ_nid2sn(nid); name != nullptr) {
        return name;
      }
    }
  }
  char text[128];
  // OBJ_obj2txt returns the length the whole text needs, so 128 or more means it was cut. The "?"
  // then returned equals no wanted usage, and signerRoleProblem counts it as a foreign one.
  const int length = OBJ_obj2txt(text, sizeof text, object, 1);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) {
    ERR_clear_error();
    return "?";
  }
  return std::string(text, static_cast<std::size_t>(length));
}

struct Usage {
  std::string dotted;
  std::string name;  // the short name where OpenSSL knows one
};

// The extended key usages the certificate lists.
std::vector<Usage> extendedKeyUsages(X509* certificate) {
  // OpenSSL gives null when the extension is absent, repeated or undecodable; the list then stays
  // empty and the leaf has no role.
  const UsageList usages(static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr)));
  ERR_clear_error();
  std::vector<Usage> found;
  for (int index = 0; usages && index < sk_ASN1_OBJECT_num(usages.get()); ++index) {
    const ASN1_OBJECT* usage = sk_ASN1_OBJECT_value(usages.get(), index);
    found.push_back(Usage{objectText(usage, true), objectText(usage, false)});
  }
  return found;
}

}  // namespace

bool hasSignerUsage(X509* certificate, SignerRole role) {
  const std::string wanted(role == SignerRole::code ? codeSigningUsage : releaseStatementUsage);
  const std::vector<Usage> usages = extendedKeyUsages(certificate);
  return std::any_of(usages.begin(), usages.end(),
                     [&wanted](const Usage& usage) { return usage.dotted == wanted; });
}

std::string signerRoleProblem(X509* leaf, SignerRole role) {
  const bool code = hasSignerUsage(leaf, SignerRole::code);
  const bool statement = hasSignerUsage(leaf, SignerRole::releaseStatement);
  // Tested first: past this point at most one flag is true, so the branches below can name the
  // other role or neither.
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
  if (role == SignerRole::releaseStatement) {
    // The statement usage is held alone: any other usage, anyExtendedKeyUsage above all, would
    // let the leaf be taken for something else.
    std::string others;
    // A leaf with the statement usage, clientAuth and serverAuth yields "clientAuth, serverAuth"
    // and is refused. The code role skips this loop, so further usages beside codeSigning are
    // tolerated.
    for (const Usage& usage : extendedKeyUsages(leaf)) {
      if (usage.dotted != releaseStatementUsage) {
        others += (others.empty() ? "" : ", ") + usage.name;
      }
    }
    if (!others.empty()) {
      return "the signing certificate's extended key usage holds more than release statements: " +
             others;
    }
  }
  return {};
}

std::string certificateSha256(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  // Given a null pointer, i2d_X509 allocates the buffer and leaves freeing it to the caller, so it
  // gets an owner before the throw below.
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
  // Without ASN1_STRFLGS_ESC_MSB, non-ASCII letters stay readable UTF-8 instead of becoming
  // backslash escapes.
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
  // timegm reads the fields as UTC, as certificate times are; mktime would shift the result by the
  // local time zone.
  return std::chrono::sys_seconds{std::chrono::seconds{::timegm(&parts)}};
}

}  // namespace corvane::platform
