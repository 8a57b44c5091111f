/*
 * Makes a throwaway certificate authority with OpenSSL and issues server certificates from it. The
 * constructor creates the key and self-signed certificate, keeps both in memory and writes only
 * the certificate to disk; issueServerCertificate later signs with that kept key and writes a
 * certificate and key pair. Both paths share makeCertificate for the common fields, then set the
 * issuer, add extensions and sign last, because the signature covers everything set before it.
 * Failed OpenSSL calls are turned into exceptions by check.
 */
#include "tests/support/https/certificate_authority.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <stdexcept>

namespace corvane::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
// BIO_free_all also closes the file behind the BIO, which flushes what was written.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("test certificate authority: ") + what);
  }
}

Key makeKey() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "cannot make a key");
  return key;
}

// Only tells whether the text parses as IPv4 or IPv6; the 16-byte buffer fits the larger of the
// two and its content is dropped.
bool isIpAddress(const std::string& name) {
  unsigned char address[16];
  return inet_pton(AF_INET, name.c_str(), address) == 1 ||
         inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// A fresh certificate for `key` named `commonName`, valid in the window given in seconds from now.
Certificate makeCertificate(EVP_PKEY* key, const std::string& commonName,
                            const CertificateValidity& validity = {}) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "cannot make a certificate");
  // The version field counts from zero, so 2 means X.509 v3, the version that allows the
  // extensions added later.
  check(X509_set_version(certificate.get(), 2) == 1, "version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit, 0xff to 0x7f for example, lets the serial be encoded in at most 16
  // bytes, without an extra leading zero byte to keep it positive.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  check(number != nullptr, "serial");
  // Writes into the certificate's own serial field, so the result must not be freed here. `number`
  // is freed before the check so that a failure does not leak it.
  ASN1_INTEGER* asn1Serial = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  check(asn1Serial != nullptr, "serial");
  check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validity.notBefore) != nullptr,
        "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validity.notAfter) != nullptr,
        "not after");
  check(X509_set_pubkey(certificate.get(), key) == 1, "public key");
  X509_NAME* subject = X509_get_subject_name(certificate.get());  // owned by the certificate
  check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0) == 1,
        "subject");
  return certificate;
}

// `issuer` and `certificate` are the same object for the authority itself. The context lets values
// such as "hash" and "keyid:always" be computed from these certificates, so the public key must be
// set first, and the issuer needs its subject key identifier before it issues anything.
void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  check(extension != nullptr, "extension");
  // X509_add_ext stores a copy, so the smart pointer still frees its own extension.
  check(X509_add_ext(certificate, extension.get(), -1) == 1, "extension");
}

void writeCertificate(X509* certificate, const std::filesystem::path& path) {
  std::unique_ptr<BIO, BioFree> file(BIO_new_file(path.c_str(), "w"));
  check(file != nullptr && PEM_write_bio_X509(file.get(), certificate) == 1, "cannot write");
}

void writeKey(EVP_PKEY* key, const std::filesystem::path& path) {
  std::unique_ptr<BIO, BioFree> file(BIO_new_file(path.c_str(), "w"));
  check(file != nullptr, "cannot write the key");
  ::chmod(path.c_str(), 0600);
  // The chmod comes while the file is still empty, so the mode is narrowed before the key's bytes
  // go in.
  check(PEM_write_bio_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "cannot write the key");
}

}  // namespace

// Defined here so that the header needs no OpenSSL types.
struct TestCertificateAuthority::Keys {
  Key key;
  Certificate certificate;
};

TestCertificateAuthority::TestCertificateAuthority(const std::filesystem::path& folder,
                                                   const std::string& commonName)
    : folder_(folder), certificateFile_(folder / "ca.pem"), keys_(std::make_unique<Keys>()) {
  std::filesystem::create_directories(folder_);
  keys_->key = makeKey();
  keys_->certificate = makeCertificate(keys_->key.get(), commonName);
  X509* certificate = keys_->certificate.get();
  // Issuer and subject are the same name, which together with signing by its own key makes the
  // certificate self-signed.
  check(X509_set_issuer_name(certificate, X509_get_subject_name(certificate)) == 1, "issuer");
  addExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(certificate, certificate, NID_subject_key_identifier, "hash");
  check(X509_sign(certificate, keys_->key.get(), EVP_sha256()) > 0, "cannot sign");
  writeCertificate(certificate, certificateFile_);
}

// Defaulted here, where Keys is complete, because the unique_ptr has to destroy it.
TestCertificateAuthority::~TestCertificateAuthority() = default;

ServerCredentials TestCertificateAuthority::issueServerCertificate(
    const std::vector<std::string>& hostNames, const std::string& name,
    const CertificateValidity& validity) const {
  // Needed before front() below, which supplies the common name.
  check(!hostNames.empty(), "a server certificate needs a name");
  Key key = makeKey();
  Certificate certificate = makeCertificate(key.get(), hostNames.front(), validity);
  X509* issuer = keys_->certificate.get();
  check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer)) == 1, "issuer");
  std::string alternativeNames;
  for (const std::string& host : hostNames) {
    alternativeNames += (alternativeNames.empty() ? "" : ",");
    alternativeNames += (isIpAddress(host) ? "IP:" : "DNS:") + host;
  }
  addExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature");
  addExtension(certificate.get(), issuer, NID_ext_key_usage, "serverAuth");
  addExtension(certificate.get(), issuer, NID_subject_alt_name, alternativeNames);
  addExtension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(certificate.get(), keys_->key.get(), EVP_sha256()) > 0, "cannot sign");
  // The file names depend only on `name`, so issuing again under the same name writes over the
  // earlier pair.
  ServerCredentials credentials{folder_ / (name + ".pem"), folder_ / (name + ".key")};
  writeCertificate(certificate.get(), credentials.certificate);
  writeKey(key.get(), credentials.privateKey);
  return credentials;
}

}  // namespace corvane::testing
