/*
 * Builds a three-level X.509 chain (root, intermediate, leaf) with OpenSSL, holds it as PEM text,
 * and writes it to a folder or reads its issuing part back. Every certificate goes through one
 * routine that fills in the fields, lets a callback add the extensions and then signs, so callers
 * differ only in names, lifetimes and extensions. A new PKI and a re-issued leaf share the same
 * leaf code; for the second, the intermediate is first parsed back from PEM. Files are written
 * only once the folder was found free of their names. Failures are thrown as exceptions.
 */
#include "tools/codesign/development_pki.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <span>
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

// Adds the entries in the order O, OU, CN. An unset or empty unit leaves the OU out altogether
// instead of adding an empty one. OpenSSL limits each of these fields to 64 characters, so a long
// publisher name can fail here once a suffix is joined to it.
openssl::Name nameOf(const std::string& organization, const std::string& commonName,
                     const std::optional<std::string>& unit) {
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
  add("O", organization);
  if (unit && !unit->empty()) {
    add("OU", *unit);
  }
  add("CN", commonName);
  return name;
}

// The organisation (O) of a certificate's subject; empty when it has none.
std::string organizationOf(X509* certificate) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  const int index = X509_NAME_get_index_by_NID(subject, NID_organizationName, -1);
  if (index < 0) {
    return {};
  }
  // OpenSSL allocates this buffer, and `owned` frees it after the string has been copied out. On a
  // negative length there is no buffer to free.
  unsigned char* text = nullptr;
  const int length =
      ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  if (length < 0) {
    failOpenSsl("cannot read a name");
  }
  const openssl::Bytes owned(text);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

// A chrono year is the average Gregorian year of 31,556,952 seconds, so 3 years come to 94,670,856
// seconds, and an end date need not fall on the same time of day as the start.
std::chrono::seconds lifetime(std::chrono::years years) {
  return std::chrono::duration_cast<std::chrono::seconds>(years);
}

// Takes `value` in OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical. The context is what lets "hash" find the subject's public key and "keyid:always" find
// the issuer's key identifier, so both must already be in place when those values are used.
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
  // The 1 accepts only the dotted numeric form, not OpenSSL's names for objects.
  const openssl::Object object(OBJ_txt2obj(std::string(oid).c_str(), 1));
  static const unsigned char derNull[] = {0x05, 0x00};
  std::unique_ptr<ASN1_OCTET_STRING, openssl::Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>
      value(ASN1_OCTET_STRING_new());
  if (!object || !value || ASN1_OCTET_STRING_set(value.get(), derNull, sizeof derNull) != 1) {
    failOpenSsl("cannot build a marker extension");
  }
  // The 0 makes the marker non-critical, so a verifier that does not know this identifier can
  // still accept the certificate.
  const openssl::Extension extension(
      X509_EXTENSION_create_by_OBJ(nullptr, object.get(), 0, value.get()));
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
    failOpenSsl("cannot add a marker extension");
  }
}

// A certificate with its own private key, which is what signing the next level down needs. Both
// handles belong to this object.
struct Issued {
  openssl::Certificate certificate;
  openssl::Key key;
};

// issuer == nullptr: self-signed.
Issued issue(const openssl::Name& subject, const Issued* issuer, std::chrono::seconds validFrom,
             std::chrono::seconds validUntil, const std::function<void(X509*, X509*)>& extend) {
  // Each certificate gets a fresh key, so a re-issued leaf never shares the key of the one before
  // it.
  Issued issued{openssl::Certificate(X509_new()), newKey()};
  X509* certificate = issued.certificate.get();
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  if (!certificate || X509_set_version(certificate, 2) != 1) {
    failOpenSsl("cannot make a certificate");
  }
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) {
    failOpenSsl("cannot make a serial number");
  }
  // Together the two masks keep the first byte between 0x01 and 0x7f. A random 0x80 becomes 0x00
  // and then 0x01; 0xff becomes 0x7f. The number is then never negative in DER and always takes 16
  // bytes.
  serial[0] &= 0x7f;  // positive
  serial[0] |= 0x01;  // and of full length
  std::unique_ptr<BIGNUM, openssl::Deleter<BIGNUM, BN_free>> number(
      BN_bin2bn(serial, sizeof serial, nullptr));
  if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate))) {
    failOpenSsl("cannot set the serial number");
  }
  // Without an issuer the certificate stands in for its own: it supplies the issuer name and signs
  // with its own new key. The subject name must therefore be set before the issuer name is copied
  // below.
  X509* issuerCertificate = issuer ? issuer->certificate.get() : certificate;
  EVP_PKEY* signingKey = issuer ? issuer->key.get() : issued.key.get();
  // Both validity bounds are offsets in seconds from the current time, so a negative value lies in
  // the past.
  if (X509_set_subject_name(certificate, subject.get()) != 1 ||
      X509_set_issuer_name(certificate, X509_get_subject_name(issuerCertificate)) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(certificate), validFrom.count()) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate), validUntil.count()) == nullptr ||
      X509_set_pubkey(certificate, issued.key.get()) != 1) {
    failOpenSsl("cannot fill in a certificate");
  }
  // The extensions come after the dates and the public key, because the callbacks read both, and
  // before the signature, because it covers them. Anything changed after X509_sign would make the
  // signature invalid.
  extend(certificate, issuerCertificate);
  if (X509_sign(certificate, signingKey, EVP_sha256()) == 0) {
    failOpenSsl("cannot sign a certificate");
  }
  return issued;
}

// No cipher and no passphrase are given, so the key comes out as unencrypted PKCS #8; the file
// mode set by writePki and writeLeaf is what restricts access to it on disk.
std::string privateKeyPem(EVP_PKEY* key) {
  openssl::Bio bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    failOpenSsl("cannot write the key");
  }
  // The pointer refers to memory owned by the BIO, so the text is copied before the BIO is freed.
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// Writes a file that must not exist yet: the content goes to a temporary name first and takes
// its own name only if nothing has appeared there meanwhile.
void writeNew(const std::filesystem::path& path, const std::string& content, mode_t mode) {
  // The temporary name is in the target's own folder, which keeps the rename within one file
  // system. A leftover from an interrupted run is removed first, or O_EXCL would refuse to create
  // the file.
  const auto temporary = path.string() + ".tmp";
  ::unlink(temporary.c_str());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + temporary);
  }
  platform::UniqueFd file(fd);
  if (const int error = platform::writeAll(file.get(), content); error != 0) {
    ::unlink(temporary.c_str());
    throw std::system_error(error, std::generic_category(), "cannot write " + temporary);
  }
  // The umask may only take bits away; the mode is set exactly so the keys are never readable
  // by others and the certificates are.
  if (::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0) {
    // Saved at once, because the unlink that follows may overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    throw std::system_error(error, std::generic_category(), "cannot finish " + temporary);
  }
  file.reset();
  // A plain rename would silently replace an existing file. With RENAME_NOREPLACE it fails with
  // EEXIST instead, which covers a file that appeared after prepareFolder looked.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw std::system_error(error, std::generic_category(), "cannot write " + path.string());
  }
}

// Shared by makeDevelopmentPki and issueLeaf. The organisation is read from the intermediate, not
// from options.publisherName, so a leaf issued later keeps the PKI's name even when the options
// hold the default.
Issued issueLeafUnder(const Issued& intermediate, const DevelopmentPkiOptions& options) {
  // An unset unit falls back to the team, while one set to "" stays empty: the subject then has no
  // OU and the common name ends in "no team". With the organisation "Corvane Development" and the
  // team "TEAM1", the common name is "Corvane Development Signing: TEAM1".
  const auto unit = options.leafOrganizationalUnit.value_or(options.team);
  const std::string organization = organizationOf(intermediate.certificate.get());
  const char* purpose =
      options.role == LeafRole::releaseStatement ? " Release Statements: " : " Signing: ";
  Issued leaf =
      issue(nameOf(organization,
                   organization + purpose + (unit.empty() ? std::string("no team") : unit), unit),
            &intermediate, options.leafValidFrom, options.leafValidUntil,
            [&](X509* certificate, X509* issuer) {
              // A leaf never outlives its issuer.
              const ASN1_TIME* issuerEnd = X509_get0_notAfter(issuer);
              // The end date was already set from leafValidUntil. A three-year leaf under an
              // intermediate with two years left is cut to two; a leaf that ends earlier, even in
              // the past, keeps its date.
              if (ASN1_TIME_compare(X509_get0_notAfter(certificate), issuerEnd) > 0 &&
                  X509_set1_notAfter(certificate, issuerEnd) != 1) {
                failOpenSsl("cannot limit the leaf's validity");
              }
              addExtension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE");
              addExtension(certificate, issuer, NID_key_usage, "critical,digitalSignature");
              std::string usage = "critical,";
              switch (options.role) {
                case LeafRole::codeSigning:
                  // With the usage switched off the extension is still present but names another
                  // purpose, so the chain is wrong in its purpose and not for lack of the
                  // extension.
                  usage += options.leafCodeSigningUsage ? "codeSigning" : "emailProtection";
                  break;
                case LeafRole::releaseStatement:
                  usage += platform::releaseStatementUsage;
                  break;
              }
              if (!options.leafExtraUsage.empty()) {
                // Joined into the same list, as in "critical,codeSigning,anyExtendedKeyUsage",
                // because all usages belong in one extension.
                usage += "," + options.leafExtraUsage;
              }
              addExtension(certificate, issuer, NID_ext_key_usage, usage.c_str());
              addExtension(certificate, issuer, NID_subject_key_identifier, "hash");
              addExtension(certificate, issuer, NID_authority_key_identifier, "keyid:always");
              if (options.role == LeafRole::codeSigning && options.leafMarker) {
                addMarker(certificate, developerIdApplicationMarker);
              }
            });
  return leaf;
}

// Reads the first certificate in `pem` and ignores what follows it. `what` only names the source
// in the error message.
openssl::Certificate certificateFrom(const std::string& pem, const std::string& what) {
  const auto bio = openssl::memoryReader(pem.data(), pem.size());
  openssl::Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!certificate) {
    failOpenSsl("cannot read " + what);
  }
  return certificate;
}

openssl::Key keyFrom(const std::string& pem, const std::string& what) {
  const auto bio = openssl::memoryReader(pem.data(), pem.size());
  openssl::Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    failOpenSsl("cannot read " + what);
  }
  return key;
}

std::string readWhole(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
  }
  const platform::UniqueFd file(fd);
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    // A signal that interrupts the read before any data arrives is no failure; the read is simply
    // tried again.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    }
    if (got == 0) {
      return content;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

// Makes `directory` (0700) when missing and refuses it when it holds any of `names`.
void prepareFolder(const std::filesystem::path& directory,
                   std::span<const std::string_view> names) {
  // mkdir makes a single level, so missing parents have to be made first.
  if (directory.has_parent_path()) {
    std::filesystem::create_directories(directory.parent_path());
  }
  // EEXIST is accepted so that an existing folder can be used; its mode is left as it is. A plain
  // file of that name also gives EEXIST, and lstat below then fails with ENOTDIR.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + directory.string());
  }
  for (const auto name : names) {
    struct stat status {};
    const auto path = directory / name;
    // lstat does not follow links, so even a dangling symbolic link counts as a name already
    // taken.
    if (::lstat(path.c_str(), &status) == 0) {
      throw std::runtime_error(directory.string() + " already holds " + std::string(name) +
                               ": keys and certificates are never overwritten; choose another "
                               "folder");
    }
    if (errno != ENOENT) {
      throw std::system_error(errno, std::generic_category(), "cannot check " + path.string());
    }
  }
}

}  // namespace

std::string_view leafRoleName(LeafRole role) {
  switch (role) {
    case LeafRole::codeSigning:
      return "code-signing";
    case LeafRole::releaseStatement:
      return "statement";
  }
  return "unknown";
}

// Compares against leafRoleName, so each name is spelled in one place. A new role must also be
// added to this list, or its name will not be recognised.
std::optional<LeafRole> leafRoleNamed(std::string_view name) {
  for (const LeafRole role : {LeafRole::codeSigning, LeafRole::releaseStatement}) {
    if (leafRoleName(role) == name) {
      return role;
    }
  }
  return std::nullopt;
}

DevelopmentPki makeDevelopmentPki(const DevelopmentPkiOptions& options) {
  // Backdated by an hour, so the new certificates are already valid on a machine whose clock runs
  // slightly behind.
  const std::chrono::seconds caFrom = -std::chrono::hours(1);
  const std::string organization =
      options.publisherName + (options.development ? " Development" : "");

  const Issued root =
      issue(nameOf(organization, organization + " Root CA", std::nullopt), nullptr, caFrom,
            lifetime(rootLifetime), [](X509* certificate, X509* issuer) {
              addExtension(certificate, issuer, NID_basic_constraints, "critical,CA:TRUE");
              addExtension(certificate, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
              // The order of these two matters for a self-signed root: the authority identifier is
              // copied from the issuer's subject identifier, and here the issuer is this same
              // certificate.
              addExtension(certificate, issuer, NID_subject_key_identifier, "hash");
              addExtension(certificate, issuer, NID_authority_key_identifier, "keyid:always");
            });
  const Issued intermediate = issue(
      nameOf(organization, organization + " Code Signing CA", std::nullopt), &root, caFrom,
      lifetime(intermediateLifetime), [&](X509* certificate, X509* issuer) {
        // A path length of 0 lets the intermediate issue leaves but no further CA below it.
        addExtension(certificate, issuer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(certificate, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(certificate, issuer, NID_subject_key_identifier, "hash");
        addExtension(certificate, issuer, NID_authority_key_identifier, "keyid:always");
        if (options.intermediateMarker) {
          addMarker(certificate, developerIdIntermediateMarker);
        }
      });
  const Issued leaf = issueLeafUnder(intermediate, options);
  return DevelopmentPki{
      openssl::pemOf(root.certificate.get()), openssl::pemOf(intermediate.certificate.get()),
      openssl::pemOf(leaf.certificate.get()), privateKeyPem(leaf.key.get()),
      privateKeyPem(intermediate.key.get()),  privateKeyPem(root.key.get())};
}

// Only the leaf and its key are replaced in a copy of `pki`; the rest is carried over, including a
// root key that may be empty.
DevelopmentPki issueLeaf(const DevelopmentPki& pki, const DevelopmentPkiOptions& options) {
  if (pki.intermediateKeyPem.empty()) {
    throw std::invalid_argument("the PKI's intermediate key is not at hand");
  }
  const Issued intermediate{certificateFrom(pki.intermediatePem, "the intermediate"),
                            keyFrom(pki.intermediateKeyPem, "the intermediate's key")};
  const Issued leaf = issueLeafUnder(intermediate, options);
  DevelopmentPki issued = pki;
  issued.leafPem = openssl::pemOf(leaf.certificate.get());
  issued.leafKeyPem = privateKeyPem(leaf.key.get());
  return issued;
}

// A failure partway leaves the files already written in place, and another run into the same
// folder is then refused by prepareFolder.
void writePki(const DevelopmentPki& pki, const std::filesystem::path& directory) {
  prepareFolder(directory, pkiFileNames);
  writeNew(directory / "root.key", pki.rootKeyPem, 0600);
  writeNew(directory / "intermediate.key", pki.intermediateKeyPem, 0600);
  writeNew(directory / "leaf.key", pki.leafKeyPem, 0600);
  writeNew(directory / "leaf.pem", pki.leafPem, 0644);
  writeNew(directory / "intermediate.pem", pki.intermediatePem, 0644);
  writeNew(directory / "chain.pem", pki.chainPem(), 0644);
  writeNew(directory / "root.pem", pki.rootPem, 0644);
}

void writeLeaf(const DevelopmentPki& pki, const std::filesystem::path& directory) {
  prepareFolder(directory, leafFileNames);
  writeNew(directory / "leaf.key", pki.leafKeyPem, 0600);
  writeNew(directory / "leaf.pem", pki.leafPem, 0644);
  writeNew(directory / "chain.pem", pki.chainPem(), 0644);
  writeNew(directory / "root.pem", pki.rootPem, 0644);
}

DevelopmentPki readIssuingPki(const std::filesystem::path& directory) {
  DevelopmentPki pki;
  pki.rootPem = readWhole(directory / "root.pem");
  pki.intermediatePem = readWhole(directory / "intermediate.pem");
  pki.intermediateKeyPem = readWhole(directory / "intermediate.key");
  const auto root = certificateFrom(pki.rootPem, (directory / "root.pem").string());
  const auto intermediate =
      certificateFrom(pki.intermediatePem, (directory / "intermediate.pem").string());
  const auto key = keyFrom(pki.intermediateKeyPem, (directory / "intermediate.key").string());
  // Checks that the key matches before anything is signed with it; a leaf signed with a foreign
  // key would not verify under this intermediate.
  if (X509_check_private_key(intermediate.get(), key.get()) != 1) {
    ERR_clear_error();
    throw std::runtime_error((directory / "intermediate.key").string() +
                             " is not the key of intermediate.pem");
  }
  EVP_PKEY* rootKey = X509_get0_pubkey(root.get());
  // X509_verify tests only the signature, while X509_check_issued compares the names, key
  // identifiers and key usage, so both are needed.
  if (rootKey == nullptr || X509_verify(intermediate.get(), rootKey) != 1 ||
      X509_check_issued(root.get(), intermediate.get()) != X509_V_OK) {
    // Drops what OpenSSL queued for the failed check, so it cannot turn up in the text of a later,
    // unrelated error.
    ERR_clear_error();
    throw std::runtime_error((directory / "intermediate.pem").string() +
                             " was not issued by root.pem");
  }
  // The leaf, its key and the root key stay empty, as issuing a leaf does not need them.
  return pki;
}

CertificateValidity validityOf(std::string_view certificatePem) {
  const std::string pem(certificatePem);
  const auto certificate = certificateFrom(pem, "a certificate");
  // Gives the date in UTC, so it can differ by a day from the local date. The text takes 10
  // characters and its terminator, which fits the 16-byte buffer.
  auto day = [](const ASN1_TIME* time) {
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1) {
      failOpenSsl("cannot read a validity date");
    }
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return std::string(text);
  };
  return {day(X509_get0_notBefore(certificate.get())), day(X509_get0_notAfter(certificate.get()))};
}

}  // namespace corvane::codesign
