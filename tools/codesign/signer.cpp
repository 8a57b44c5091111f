#include "tools/codesign/signer.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/bundle/bundle.h"
#include "platform/codesign/bundle_files.h"
#include "platform/codesign/bundle_inventory.h"
#include "platform/codesign/code_signature_error.h"
#include "platform/codesign/file_hashing_pool.h"
#include "platform/codesign/signature_format.h"
#include "platform/crypto/sha256.h"
#include "platform/files/open_beneath.h"
#include "platform/files/write_all.h"

namespace corvane::codesign {
namespace {

namespace openssl = platform::openssl;
using platform::CodeSignatureError;
using platform::UniqueFd;

// Call it straight after the failing system call, since any library call in between may overwrite
// errno.
[[noreturn]] void failErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Collects every organisational unit instead of the first, so that fromPem can refuse a
// certificate that names several teams. The search starts at -1, then continues after the last hit
// until OpenSSL returns a negative index.
std::vector<std::string> subjectUnits(X509* certificate) {
  std::vector<std::string> units;
  X509_NAME* name = X509_get_subject_name(certificate);
  for (int index = X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, -1); index >= 0;
       index = X509_NAME_get_index_by_NID(name, NID_organizationalUnitName, index)) {
    unsigned char* text = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    // OpenSSL allocates the converted text, so it gets an owner before the length is looked at. A
    // negative length means the conversion failed and the entry is left out.
    const openssl::Bytes owned(text);
    if (length >= 0) {
      units.emplace_back(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    }
  }
  return units;
}

// Removes an earlier signature folder, which holds only files.
void removeSignatureFolder(int contentsFd) {
  const std::string name(platform::codeSignatureFolder);
  // O_NOFOLLOW makes a symbolic link under this name an error; following it would delete files in
  // whatever folder it points to.
  UniqueFd folder(
      ::openat(contentsFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    if (errno == ENOENT) {
      return;
    }
    failErrno("cannot open Contents/" + name);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(folder.get()), ::closedir);
  if (!listing) {
    failErrno("cannot list Contents/" + name);
  }
  // A successful fdopendir takes over the descriptor, and closedir will close it. UniqueFd has to
  // let go here or it would be closed twice; before this point, on failure, it still owns it. The
  // number stays usable while the listing lives.
  const int folderFd = folder.release();
  // The names are gathered first because readdir makes no firm promise about entries removed while
  // the folder is being read.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string item = entry->d_name;
    if (item != "." && item != "..") {
      names.push_back(item);
    }
  }
  for (const auto& item : names) {
    struct stat status {};
    // A symbolic link is removed itself, without touching its target. A subfolder is refused
    // rather than emptied, and the files removed before it stay removed.
    if (::fstatat(folderFd, item.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(status.st_mode) || ::unlinkat(folderFd, item.c_str(), 0) != 0) {
      throw std::runtime_error("cannot remove the earlier signature: Contents/" + name + "/" +
                               platform::escapeField(item));
    }
  }
  if (::unlinkat(contentsFd, name.c_str(), AT_REMOVEDIR) != 0) {
    failErrno("cannot remove Contents/" + name);
  }
}

// O_EXCL makes an existing file of this name an error, so nothing is ever overwritten or written
// through a link.
void writeNew(int folderFd, std::string_view name, const std::string& content) {
  UniqueFd file(::openat(folderFd, std::string(name).c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) {
    failErrno("cannot create " + std::string(name));
  }
  if (const int error = platform::writeAll(file.get(), content); error != 0) {
    // writeAll returns its error code, while failErrno takes the code from errno, so it is carried
    // over.
    errno = error;
    failErrno("cannot write " + std::string(name));
  }
}

std::string detachedSignature(const std::string& content, const SigningIdentity& identity) {
  const auto data = openssl::memoryReader(content.data(), content.size());
  // CMS_DETACHED keeps the content out of the signature, and CMS_BINARY signs its bytes without
  // translating line endings. CMS_PARTIAL leaves the structure open, so the signer can be added
  // with SHA-256 chosen explicitly and the chain can follow; CMS_final then computes the
  // signature.
  constexpr unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
  const openssl::Cms cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  if (!cms || CMS_add1_signer(cms.get(), identity.leaf(), identity.key(), EVP_sha256(),
                              flags & ~CMS_PARTIAL) == nullptr) {
    throw std::runtime_error("cannot start the signature: " + openssl::takeErrorText());
  }
  // Starts at 1 because CMS_add1_signer has already included the leaf. A chain of leaf and
  // intermediate adds just the intermediate.
  for (std::size_t index = 1; index < identity.chain().size(); ++index) {
    if (CMS_add1_cert(cms.get(), identity.chain()[index].get()) != 1) {
      throw std::runtime_error("cannot add the chain: " + openssl::takeErrorText());
    }
  }
  if (CMS_final(cms.get(), data.get(), nullptr, flags & ~CMS_PARTIAL) != 1) {
    throw std::runtime_error("cannot sign: " + openssl::takeErrorText());
  }
  openssl::Bio out(BIO_new(BIO_s_mem()));
  if (!out || i2d_CMS_bio(out.get(), cms.get()) != 1) {
    throw std::runtime_error("cannot encode the signature: " + openssl::takeErrorText());
  }
  char* bytes = nullptr;
  const long length = BIO_get_mem_data(out.get(), &bytes);
  // The bytes belong to the memory BIO, so they are copied before it is released.
  return std::string(bytes, static_cast<std::size_t>(length));
}

}  // namespace

SigningIdentity SigningIdentity::fromPem(std::string_view keyPem, std::string_view chainPem) {
  SigningIdentity identity;
  const auto keyBio = openssl::memoryReader(keyPem.data(), keyPem.size());
  identity.key_.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!identity.key_) {
    ERR_clear_error();
    throw std::runtime_error("the key is not a PEM private key");
  }
  const auto chainBio = openssl::memoryReader(chainPem.data(), chainPem.size());
  // Each certificate gets its owner at once. The loop ends when OpenSSL returns null, which at the
  // end of the text also leaves an error queued; it is cleared below so that a later takeErrorText
  // does not report it.
  while (X509* certificate = PEM_read_bio_X509(chainBio.get(), nullptr, nullptr, nullptr)) {
    identity.chain_.emplace_back(certificate);
  }
  ERR_clear_error();
  // leaf() takes the front of the chain, so an empty chain has to be ruled out before the calls
  // below.
  if (identity.chain_.empty()) {
    throw std::runtime_error("the chain holds no PEM certificate");
  }
  if (X509_check_private_key(identity.leaf(), identity.key()) != 1) {
    ERR_clear_error();
    throw std::runtime_error("the key does not belong to the chain's first certificate");
  }
  const auto units = subjectUnits(identity.leaf());
  // The team comes from the certificate and not from the caller, so it must be unambiguous: no
  // unit, two units or one empty unit are all refused.
  if (units.size() != 1 || units.front().empty()) {
    throw std::runtime_error("the signing certificate must name exactly one team (subject OU)");
  }
  identity.team_ = units.front();
  return identity;
}

SigningIdentity SigningIdentity::load(const std::filesystem::path& keyFile,
                                      const std::filesystem::path& chainFile) {
  return fromPem(readText(keyFile), readText(chainFile));
}

namespace {

void signWithPool(const std::filesystem::path& bundle, const SigningIdentity& identity,
                  std::string_view identifier, platform::FileHashingPool& hashing) {
  if (identifier.empty()) {
    throw std::runtime_error("the signing identifier is empty");
  }
  const auto info = platform::Bundle::open(bundle);
  if (!info) {
    throw CodeSignatureError(bundle.string() + ": not a bundle (no readable Contents/Info.plist)");
  }
  const UniqueFd root(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const UniqueFd contents = root ? platform::openFolderBeneath(root.get(), "Contents") : UniqueFd();
  if (!contents) {
    failErrno("cannot open " + bundle.string() + "/Contents");
  }
  removeSignatureFolder(contents.get());

  const auto resources = platform::inventoryOf(
      root.get(),
      [&](const std::string& nested) {
        const auto nestedBundle = platform::Bundle::open(bundle / nested);
        const auto nestedIdentifier =
            nestedBundle ? nestedBundle->bundleIdentifier() : std::nullopt;
        if (!nestedIdentifier || nestedIdentifier->empty()) {
          throw CodeSignatureError(platform::escapeField(nested) +
                                   ": nested code has no CFBundleIdentifier to sign it with");
        }
        signWithPool(bundle / nested, identity, *nestedIdentifier, hashing);
        try {
          return platform::sha256Hex(
              platform::readFileAt(root.get(),
                                   std::filesystem::path(nested) / "Contents" /
                                       platform::codeSignatureFolder / platform::codeDirectoryName,
                                   1 << 16));
        } catch (const FileSystemError& error) {
          throw std::runtime_error("cannot read the code directory of " + nested + ": " +
                                   std::strerror(error.errorNumber()));
        }
      },
      hashing);
  const std::string resourceList = resources.serialize();

  platform::CodeDirectory directory;
  directory.identifier = std::string(identifier);
  directory.team = identity.team();
  // Both were hashed with the rest of the bundle.
  const auto fileDigest = [&](const std::string& path) -> std::optional<std::string> {
    const auto* entry = platform::findEntry(resources, path);
    if (entry == nullptr || entry->kind != platform::ResourceEntry::Kind::file) {
      return std::nullopt;
    }
    return entry->value;
  };
  const auto infoDigest = fileDigest("Contents/Info.plist");
  if (!infoDigest) {
    throw CodeSignatureError("Contents/Info.plist is not a regular file");
  }
  directory.infoPlistSha256 = *infoDigest;
  directory.resourceListSha256 = platform::sha256Hex(resourceList);
  if (const auto name = info->stringValue("CFBundleExecutable")) {
    if (!info->executableURL()) {
      throw CodeSignatureError("CFBundleExecutable is not a plain file name");
    }
    directory.executableSha256 = fileDigest("Contents/MacOS/" + *name);
    if (!directory.executableSha256) {
      throw CodeSignatureError("the executable Contents/MacOS/" + platform::escapeField(*name) +
                               " is not a regular file");
    }
  }
  const std::string codeDirectory = directory.serialize();
  const std::string signature = detachedSignature(codeDirectory, identity);

  const std::string folderName(platform::codeSignatureFolder);
  if (::mkdirat(contents.get(), folderName.c_str(), 0755) != 0) {
    failErrno("cannot create Contents/" + folderName);
  }
  const UniqueFd folder = platform::openFolderBeneath(contents.get(), folderName);
  if (!folder) {
    failErrno("cannot open Contents/" + folderName);
  }
  writeNew(folder.get(), platform::resourceListName, resourceList);
  writeNew(folder.get(), platform::codeDirectoryName, codeDirectory);
  writeNew(folder.get(), platform::signatureName, signature);
}

}  // namespace

void signBundle(const std::filesystem::path& bundle, const SigningIdentity& identity,
                std::string_view identifier) {
  // One pool serves the whole recursion, so nested bundles do not each create their own.
  platform::FileHashingPool hashing;
  signWithPool(bundle, identity, identifier, hashing);
}

}  // namespace corvane::codesign
