#include "tools/codesign/development_pki.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "platform/codesign/openssl_handles.h"
#include "platform/codesign/signer_role.h"
#include "platform/files/unique_fd.h"
#include "platform/files/write_all.h"

namespace corvane::codesign {
namespace {

namespace openssl = platform::openssl;

[[noreturn]] void failOpenSsl(const std::string& what) {
  throw std::runtime_error(what + ": " + openssl::takeErrorText());
}

openssl::Key newKey() {
  openssl::Key key(EVP_EC_gen("P-256"));
  if (!key) {
    failOpenSsl("cannot generate a key");
  }
  return key;
}

openssl::Name nameOf(const std::string& commonName, const std::optional<std::string>& unit) {
  openssl::Name name(X509_NAME_new());
  auto add = [&](const char* field, const std::string& value) {
    if (X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                   0) != 1) {
      failOpenSsl("cannot build a name");
    }
  };
  if (!name) {
    failOpenSsl("cannot build a name");
  }
  add("O", "Corvane Development");
  if (unit && !unit->empty()) {
    add("OU", *unit);
  }
  add("CN", commonName);
  return name;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  const openssl::Extension extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
    failOpenSsl("cannot add an extension");
  }
}

// A marker extension: present or absent is what matters; its value is an ASN.1 NULL.
void addMarker(X509* certificate, std::string_view oid) {
  const openssl::Object object(OBJ_txt2obj(std::string(oid).c_str(), 1));
  static const unsigned char derNull[] = {0x05, 0x00};
  std::unique_ptr<ASN1_OCTET_STRING, openssl::Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>
      value(ASN1_OCTET_STRING_new());
  if (!object || !value || ASN1_OCTET_STRING_set(value.get(), derNull, sizeof derNull) != 1) {
    failOpenSsl("cannot build a marker extension");
  }
  const openssl::Extension extension(
      X509_EXTENSION_create_by_OBJ(nullptr, object.get(), 0, value.get()));
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
    failOpenSsl("cannot add a marker extension");
  }
}

struct Issued {
  openssl::Certificate certificate;
  openssl::Key key;
};

// issuer == nullptr: self-signed.
Issued issue(const openssl::Name& subject, const Issued* issuer, std::chrono::seconds validFrom,
             std::chrono::seconds validUntil, const std::function<void(X509*, X509*)>& extend) {
  Issued issued{openssl::Certificate(X509_new()), newKey()};
  X509* certificate = issued.certificate.get();
  if (!certificate || X509_set_version(certificate, 2) != 1) {
    failOpenSsl("cannot make a certificate");
  }
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) {
    failOpenSsl("cannot make a serial number");
  }
  serial[0] &= 0x7f;  // positive
  serial[0] |= 0x01;  // and of full length
  std::unique_ptr<BIGNUM, openssl::Deleter<BIGNUM, BN_free>> number(
      BN_bin2bn(serial, sizeof serial, nullptr));
  if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate))) {
    failOpenSsl("cannot set the serial number");
  }
  X509* issuerCertificate = issuer ? issuer->certificate.get() : certificate;
  EVP_PKEY* signingKey = issuer ? issuer->key.get() : issued.key.get();
  if (X509_set_subject_name(certificate, subject.get()) != 1 ||
      X509_set_issuer_name(certificate, X509_get_subject_name(issuerCertificate)) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(certificate), validFrom.count()) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate), validUntil.count()) == nullptr ||
      X509_set_pubkey(certificate, issued.key.get()) != 1) {
    failOpenSsl("cannot fill in a certificate");
  }
  extend(certificate, issuerCertificate);
  if (X509_sign(certificate, signingKey, EVP_sha256()) == 0) {
    failOpenSsl("cannot sign a certificate");
  }
  return issued;
}

std::string privateKeyPem(EVP_PKEY* key) {
  openssl::Bio bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    failOpenSsl("cannot write the key");
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

void writeReplacing(const std::filesystem::path& path, const std::string& content, mode_t mode) {
  const auto temporary = path.string() + ".tmp";
  ::unlink(temporary.c_str());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + temporary);
  }
  platform::UniqueFd file(fd);
  if (const int error = platform::writeAll(file.get(), content); error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot write " + temporary);
  }
  // The umask may only take bits away; the mode is set exactly so the key is never readable by
  // others and the certificates are.
  if (::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot finish " + temporary);
  }
  file.reset();
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot replace " + path.string());
  }
}

Issued issueLeafUnder(const Issued& intermediate, const DevelopmentPkiOptions& options) {
  const auto unit = options.leafOrganizationalUnit.value_or(options.team);
  const bool statements = options.leafRole == LeafRole::releaseStatement;
  return issue(nameOf(std::string(statements ? "Corvane Development Release Statements: "
                                             : "Corvane Development Signing: ") +
                          (unit.empty() ? std::string("no team") : unit),
                      unit),
               &intermediate, options.leafValidFrom, options.leafValidUntil,
               [&](X509* certificate, X509* issuer) {
                 addExtension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE");
                 addExtension(certificate, issuer, NID_key_usage, "critical,digitalSignature");
                 if (statements) {
                   const std::string usage =
                       "critical," + std::string(platform::releaseStatementUsage);
                   addExtension(certificate, issuer, NID_ext_key_usage, usage.c_str());
                 } else if (options.leafCodeSigningUsage) {
                   addExtension(certificate, issuer, NID_ext_key_usage, "critical,codeSigning");
                 } else {
                   addExtension(certificate, issuer, NID_ext_key_usage, "critical,emailProtection");
                 }
                 addExtension(certificate, issuer, NID_subject_key_identifier, "hash");
                 addExtension(certificate, issuer, NID_authority_key_identifier, "keyid:always");
                 if (options.leafMarker && !statements) {
                   addMarker(certificate, developerIdApplicationMarker);
                 }
               });
}

}  // namespace

DevelopmentPki makeDevelopmentPki(const DevelopmentPkiOptions& options) {
  using std::chrono::hours;
  const std::chrono::seconds caFrom = -hours(1);
  const std::chrono::seconds caUntil = hours(24 * 365 * 20);

  const Issued root =
      issue(nameOf("Corvane Development Root CA", std::nullopt), nullptr, caFrom, caUntil,
            [](X509* certificate, X509* issuer) {
              addExtension(certificate, issuer, NID_basic_constraints, "critical,CA:TRUE");
              addExtension(certificate, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
              addExtension(certificate, issuer, NID_subject_key_identifier, "hash");
              addExtension(certificate, issuer, NID_authority_key_identifier, "keyid:always");
            });
  const Issued intermediate = issue(
      nameOf("Corvane Development Code Signing CA", std::nullopt), &root, caFrom, caUntil,
      [&](X509* certificate, X509* issuer) {
        addExtension(certificate, issuer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(certificate, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(certificate, issuer, NID_subject_key_identifier, "hash");
        addExtension(certificate, issuer, NID_authority_key_identifier, "keyid:always");
        if (options.intermediateMarker) {
          addMarker(certificate, developerIdIntermediateMarker);
        }
      });
  const Issued leaf = issueLeafUnder(intermediate, options);
  return DevelopmentPki{openssl::pemOf(root.certificate.get()),
                        openssl::pemOf(intermediate.certificate.get()),
                        openssl::pemOf(leaf.certificate.get()), privateKeyPem(leaf.key.get()),
                        privateKeyPem(intermediate.key.get())};
}

DevelopmentPki issueLeaf(const DevelopmentPki& pki, const DevelopmentPkiOptions& options) {
  if (pki.intermediateKeyPem.empty()) {
    throw std::invalid_argument("the PKI's intermediate key is not at hand");
  }
  const auto certificateBio =
      openssl::memoryReader(pki.intermediatePem.data(), pki.intermediatePem.size());
  const auto keyBio =
      openssl::memoryReader(pki.intermediateKeyPem.data(), pki.intermediateKeyPem.size());
  Issued intermediate{
      openssl::Certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr)),
      openssl::Key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr))};
  if (!intermediate.certificate || !intermediate.key) {
    failOpenSsl("cannot read the intermediate");
  }
  const Issued leaf = issueLeafUnder(intermediate, options);
  DevelopmentPki issued = pki;
  issued.leafPem = openssl::pemOf(leaf.certificate.get());
  issued.leafKeyPem = privateKeyPem(leaf.key.get());
  return issued;
}

void writeDevelopmentPki(const DevelopmentPki& pki, const std::filesystem::path& directory) {
  if (directory.has_parent_path()) {
    std::filesystem::create_directories(directory.parent_path());
  }
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + directory.string());
  }
  writeReplacing(directory / "leaf.key", pki.leafKeyPem, 0600);
  writeReplacing(directory / "leaf.pem", pki.leafPem, 0644);
  writeReplacing(directory / "intermediate.pem", pki.intermediatePem, 0644);
  writeReplacing(directory / "chain.pem", pki.chainPem(), 0644);
  writeReplacing(directory / "root.pem", pki.rootPem, 0644);
}

void writeStatementSigner(const DevelopmentPki& issued, const std::filesystem::path& directory) {
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + directory.string());
  }
  writeReplacing(directory / "statement.key", issued.leafKeyPem, 0600);
  writeReplacing(directory / "statement.pem", issued.leafPem, 0644);
  writeReplacing(directory / "statement-chain.pem", issued.chainPem(), 0644);
}

}  // namespace corvane::codesign
