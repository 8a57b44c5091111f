// libFuzzer target: the detached CMS signature of a bundle, read and verified as the installer
// does (and described, as the signing tool does), with arbitrary bytes as the signature file.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/codesign/code_signature.h"
#include "platform/codesign/code_signature_error.h"
#include "platform/codesign/signature_format.h"

namespace {

namespace fs = std::filesystem;

// O_TRUNC drops what a longer earlier input left behind. A failed or short write traps, because
// the run would otherwise go on with bytes other than the given ones.
void writeWhole(const fs::path& path, const void* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) || ::close(fd) != 0) {
    __builtin_trap();
  }
}
// Writes exactly the string's length without a terminating NUL, so an empty string makes an empty
// file.
void writeWhole(const fs::path& path, const std::string& text) {
  writeWhole(path, text.data(), text.size());
}

// A self-signed certificate made for this run: the anchor the signature must chain to.
std::string makeAnchorPem() {
  // The key is generated anew in each process, so the anchor differs from run to run.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* certificate = X509_new();
  if (key == nullptr || certificate == nullptr) {
    __builtin_trap();
  }
  // X.509 counts versions from 0, so 2 means version 3.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  // The offset is in seconds: the certificate is valid for one day from now.
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Fuzz Root"), -1, -1, 0);
  // Naming the subject as issuer and signing with the certificate's own key makes it self-signed.
  // Signing comes last because the signature covers the fields set before it.
  X509_set_issuer_name(certificate, name);
  X509_set_pubkey(certificate, key);
  X509_sign(certificate, key, EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  char* text = nullptr;
  // text points into the BIO's own buffer and has no terminating NUL, so it is copied by length
  // before the BIO is freed.
  const long length = BIO_get_mem_data(bio, &text);
  std::string pem(text, static_cast<std::size_t>(length));
  BIO_free(bio);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return pem;
}

// What a verification needs besides the input: the bundle's folder and the PEM text of the anchor.
struct World {
  fs::path bundle;
  std::string anchorPem;
};

// One signed-looking bundle for the whole run; only its signature file changes.
const World& world() {
  // A local static is initialized on the first call only, so later inputs reuse the same folder
  // and anchor.
  static const World made = [] {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary && *temporary ? temporary : "/tmp") + "/corvane-cms-fuzzer-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern must be writable and holds the real folder
    // name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
      __builtin_trap();
    }
    World result{fs::path(pattern) / "Corvane.app", makeAnchorPem()};
    const fs::path signature = result.bundle / "Contents/_CodeSignature";
    // This also creates the parent folders, which open() would not do, so it has to come before
    // the writes.
    fs::create_directories(signature);
    writeWhole(result.bundle / "Contents/Info.plist",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>app.corvane.desktop</string>"
               "</dict></plist>");
    // The two fields filled with this are constants, not computed from the files written beside
    // them.
    const std::string zeros(64, '0');
    writeWhole(signature / "CodeDirectory",
               corvane::platform::CodeDirectory{"app.corvane.desktop", "TESTTEAM01", zeros, zeros,
                                                std::nullopt}
                   .serialize());
    writeWhole(signature / "CodeResources", corvane::platform::ResourceList{}.serialize());
    // Empty only until the first input, which overwrites it before anything is verified.
    writeWhole(signature / "CodeSignature", std::string());
    return result;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const World& fixture = world();
  // The signature is read from the bundle on disk, so the input must be written before either call
  // below.
  writeWhole(fixture.bundle / "Contents/_CodeSignature/CodeSignature", data, size);
  // A CodeSignatureError is an expected answer to arbitrary bytes. An exception of another type is
  // not caught here and ends the run as a finding.
  try {
    (void)corvane::platform::verifyCodeSignature(
        fixture.bundle, fixture.anchorPem,
        "identifier \"app.corvane.desktop\" and anchor apple generic");
  } catch (const corvane::platform::CodeSignatureError&) {
  }
  // A separate try block lets the description run on the same bytes even when verification has
  // thrown.
  try {
    (void)corvane::platform::describeCodeSignature(fixture.bundle);
  } catch (const corvane::platform::CodeSignatureError&) {
  }
  return 0;
}
