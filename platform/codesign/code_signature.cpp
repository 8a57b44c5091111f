/*
 * Decides whether a bundle on disk is what its signer recorded, by following digests down from one
 * trust anchor. The CMS signature vouches for the code directory, the code directory for the
 * resource list, Info.plist and the executable, and the resource list for the items on disk.
 * Nested bundles go through the same steps recursively, with the settings handed down in a
 * Verification, and their digests become entries of the outer list. A mismatch throws
 * CodeSignatureError. Two entry points stop after the signature files, and describeCodeSignature
 * reports what those files say without verifying them.
 */
#include "platform/codesign/code_signature.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/bundle/bundle.h"
#include "platform/codesign/bundle_files.h"
#include "platform/codesign/bundle_inventory.h"
#include "platform/codesign/code_signature_error.h"
#include "platform/codesign/file_hashing_pool.h"
#include "platform/codesign/openssl_handles.h"
#include "platform/codesign/requirement.h"
#include "platform/codesign/signature_format.h"
#include "platform/codesign/signer_role.h"
#include "platform/crypto/sha256.h"
#include "platform/files/folder_names.h"
#include "platform/files/open_beneath.h"

namespace corvane::platform {
namespace {

// These limits bound how much of each signature file is loaded into memory, which happens before
// any signature has been checked.
constexpr std::size_t maximumCodeDirectoryBytes = 64 * 1024;
constexpr std::size_t maximumSignatureBytes = 1024 * 1024;
constexpr std::size_t maximumResourceListBytes = 64 * 1024 * 1024;
// Nested code inside nested code is allowed, but not without end.
constexpr int maximumCodeNesting = 8;

// Being noreturn, it may end a function or lambda that must return a value, and code after a
// failed test can rely on the test having passed.
[[noreturn]] void fail(const std::string& reason) {
  throw CodeSignatureError(reason);
}

std::string signatureFolderPath() {
  return "Contents/" + std::string(codeSignatureFolder);
}

using SignatureFiles = SignatureFileContents;

// The signature folder holds exactly its three files, so nothing unsigned can hide in it.
SignatureFiles readSignatureFiles(int rootFd) {
  const UniqueFd folder = openFolderBeneath(rootFd, signatureFolderPath());
  if (!folder) {
    // errno still holds the reason from the failed open. A missing folder means an unsigned bundle
    // and gets a message of its own; other reasons, such as a permission refusal, are reported as
    // they are.
    if (errno == ENOENT) {
      fail("the bundle is not signed (no " + signatureFolderPath() + ")");
    }
    fail("cannot open " + signatureFolderPath() + ": " + std::strerror(errno));
  }
  // The listing gets a descriptor of its own because folderNames takes ownership of what it is
  // given, while `folder` is needed again below to read the files.
  auto listed =
      folderNames(UniqueFd(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!listed) {
    fail("cannot list " + signatureFolderPath() + ": " + std::strerror(errno));
  }
  std::vector<std::string> names = std::move(*listed);
  std::sort(names.begin(), names.end());
  // The names found were sorted, so these three must stand in ascending byte order or the
  // comparison would refuse a correct folder. Comparing whole vectors catches a missing file and
  // an extra one alike.
  const std::vector<std::string> expected = {
      std::string(codeDirectoryName), std::string(resourceListName), std::string(signatureName)};
  if (names != expected) {
    fail(signatureFolderPath() + " must hold exactly " + expected[0] + ", " + expected[1] +
         " and " + expected[2]);
  }
  auto read = [&](std::string_view name, std::size_t limit) {
    auto content = readFileAt(folder.get(), std::string(name), limit);
    if (!content) {
      fail("cannot read " + signatureFolderPath() + "/" + std::string(name) + ": " +
           std::strerror(errno));
    }
    return std::move(*content);
  };
  // The braces are evaluated left to right and fill the result by position, so this order must
  // match the one SignatureFileContents declares.
  return {read(codeDirectoryName, maximumCodeDirectoryBytes),
          read(resourceListName, maximumResourceListBytes),
          read(signatureName, maximumSignatureBytes)};
}

openssl::Certificate parseAnchor(std::string_view pem) {
  const auto bio = openssl::memoryReader(pem.data(), pem.size());
  openssl::Certificate anchor(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  // A second read looks for another certificate after the first, since silently using the first of
  // several would hide which one is trusted. With a single certificate this read fails at the end
  // of the text and leaves an error in OpenSSL's queue, which is cleared below so that no later
  // message picks it up.
  openssl::Certificate another(anchor ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                                      : nullptr);
  ERR_clear_error();
  if (!anchor || another) {
    fail("the trust anchor is not exactly one PEM certificate");
  }
  return anchor;
}

// The subject's values for the attribute, as UTF-8; nothing when one of them cannot be read as
// text, which then matches no test and names no team.
std::optional<std::vector<std::string>> subjectValuesOf(X509* certificate, std::string_view oid) {
  // The 1 accepts dotted numbers only, not names such as "OU". The temporary string supplies the
  // terminating NUL that a string_view does not promise.
  const openssl::Object object(OBJ_txt2obj(std::string(oid).c_str(), 1));
  if (!object) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::vector<std::string> values;
  X509_NAME* name = X509_get_subject_name(certificate);
  // An attribute may occur several times in a subject. The search starts at -1 for the beginning
  // and resumes after each hit; a negative index ends it. An absent attribute therefore gives an
  // empty list, which differs from the nothing returned for unreadable text.
  for (int index = X509_NAME_get_index_by_OBJ(name, object.get(), -1); index >= 0;
       index = X509_NAME_get_index_by_OBJ(name, object.get(), index)) {
    unsigned char* text = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    // Takes over the buffer OpenSSL allocated before the length is tested, so both ways out of the
    // loop body free it. On failure the pointer is still null.
    const openssl::Bytes owned(text);
    if (length < 0) {
      ERR_clear_error();
      return std::nullopt;
    }
    values.emplace_back(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  }
  return values;
}

// The verified chain, from the signing certificate to the anchor.
class VerifiedChain final : public RequirementSubject {
 public:
  VerifiedChain(std::string identifier, std::vector<openssl::Certificate> certificates,
                bool endsAtAnchor)
      : identifier_(std::move(identifier)),
        certificates_(std::move(certificates)),
        endsAtAnchor_(endsAtAnchor) {}

  // Index 0 is the signing certificate and the last index the anchor's end. The list must not be
  // empty here; verifySignedData guarantees this by refusing chains shorter than two.
  X509* leaf() const { return certificates_.front().get(); }
  const std::vector<openssl::Certificate>& certificates() const { return certificates_; }

  std::string_view signingIdentifier() const override { return identifier_; }
  bool endsAtTrustAnchor() const override { return endsAtAnchor_; }
  std::size_t certificateCount() const override { return certificates_.size(); }
  // The certificate index must be below certificateCount(), or at() throws std::out_of_range. An
  // identifier that is not a dotted number counts as an extension that is not there.
  bool hasExtension(std::size_t certificate, std::string_view oid) const override {
    const openssl::Object object(OBJ_txt2obj(std::string(oid).c_str(), 1));
    if (!object) {
      ERR_clear_error();
      return false;
    }
    return X509_get_ext_by_OBJ(certificates_.at(certificate).get(), object.get(), -1) >= 0;
  }
  std::vector<std::string> subjectValues(std::size_t certificate,
                                         std::string_view oid) const override {
    return subjectValuesOf(certificates_.at(certificate).get(), oid)
        .value_or(std::vector<std::string>());
  }

 private:
  std::string identifier_;
  std::vector<openssl::Certificate> certificates_;
  bool endsAtAnchor_;
};

// The moment the chain is checked at: now, or, for a leaf that may have expired, the leaf's
// last valid second when that is already past.
std::optional<std::time_t> checkTimeFor(X509* leaf, LeafExpiry expiry) {
  if (expiry == LeafExpiry::refused) {
    return std::nullopt;
  }
  std::time_t now = std::time(nullptr);
  const ASN1_TIME* notAfter = X509_get0_notAfter(leaf);
  // Nothing is returned for a leaf that is still valid, which leaves the chain to be checked at
  // the current time.
  if (X509_cmp_time(notAfter, &now) > 0) {
    return std::nullopt;
  }
  std::tm parts{};
  if (ASN1_TIME_to_tm(notAfter, &parts) != 1) {
    ERR_clear_error();
    fail("the signing certificate's end of validity cannot be read");
  }
  // OpenSSL already counts the notAfter second itself as expired, hence the one second less: a
  // leaf ending at 12:00:00 is checked at 11:59:59. The time applies to the whole chain, so the
  // issuers must have been valid at that moment too.
  return ::timegm(&parts) - 1;
}

// Checks the detached CMS signature over the code directory and builds the signer's chain to
// the anchor, at the current time (see checkTimeFor). OpenSSL has no code-signing purpose, so the
// chain is built for any purpose and the leaf's extended key usage is checked here.
std::vector<openssl::Certificate> verifySignedData(const std::string& signature,
                                                   const std::string& codeDirectory, X509* anchor,
                                                   LeafExpiry expiry) {
  const auto signatureBio = openssl::memoryReader(signature.data(), signature.size());
  const openssl::Cms cms(d2i_CMS_bio(signatureBio.get(), nullptr));
  // Parsing alone is not enough, because CMS also covers other content types, such as enveloped
  // data, which carry no signers.
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    ERR_clear_error();
    fail("the signature is not CMS signed data");
  }
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  // The checks further down look at signer 0 only. With a second signer they would say nothing
  // about the other one, so such a signature is refused.
  if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) {
    fail("the signature must have exactly one signer");
  }
  // The code directory is the signed content and is never carried inside the signature.
  if (CMS_is_detached(cms.get()) != 1) {
    fail("the signature is not detached: it carries content of its own");
  }
  // The anchor is the only certificate put in the store. Whatever the signature carries can
  // therefore serve as an intermediate but cannot become a root of trust.
  const openssl::CertificateStore store(X509_STORE_new());
  if (!store || X509_STORE_add_cert(store.get(), anchor) != 1 ||
      X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY) != 1 ||
      X509_STORE_set_flags(store.get(), X509_V_FLAG_X509_STRICT) != 1) {
    fail("cannot set up certificate verification: " + openssl::takeErrorText());
  }
  // The content is read through a buffering BIO: OpenSSL 3.0 copies a memory BIO handed to
  // CMS_verify and leaks the copy when the signature names a digest it does not know.
  const openssl::Bio content(BIO_new(BIO_f_buffer()));
  auto codeDirectoryReader = openssl::memoryReader(codeDirectory.data(), codeDirectory.size());
  if (!content || !codeDirectoryReader) {
    fail("cannot set up signature verification: " + openssl::takeErrorText());
  }
  BIO_push(content.get(), codeDirectoryReader.release());  // the chain now owns the reader
  // The chain is built below, where its certificates can be kept; here only the signature.
  if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    fail("the signature does not match the code directory: " + openssl::takeErrorText());
  }
  // CMS_verify is what finds the signer's certificate among those carried and attaches it to the
  // signer info, so this lookup has to come after it. The pointers belong to `cms` and are valid
  // as long as it is.
  CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
  X509* signingCertificate = nullptr;  // lent by the signer info
  X509_ALGOR* digestAlgorithm = nullptr;
  CMS_SignerInfo_get0_algs(signer, nullptr, &signingCertificate, &digestAlgorithm, nullptr);
  if (signingCertificate == nullptr) {
    fail("the signature carries no signing certificate");
  }
  const ASN1_OBJECT* digestObject = nullptr;
  X509_ALGOR_get0(&digestObject, nullptr, nullptr, digestAlgorithm);
  // CMS_verify accepts any digest OpenSSL knows, SHA-512 for example, so the restriction to
  // SHA-256 is made here.
  if (OBJ_obj2nid(digestObject) != NID_sha256) {
    fail("the signature's digest is not SHA-256");
  }

  // The carried certificates are handed over as untrusted helpers for building the path from the
  // leaf to the anchor.
  const openssl::CertificateStack carried(CMS_get1_certs(cms.get()));
  const openssl::StoreContext context(X509_STORE_CTX_new());
  if (!context ||
      X509_STORE_CTX_init(context.get(), store.get(), signingCertificate, carried.get()) != 1) {
    fail("cannot set up certificate verification: " + openssl::takeErrorText());
  }
  // Without an explicit time the context uses the current one, which is what a refused expiry and
  // a still valid leaf both want.
  if (const auto checkTime = checkTimeFor(signingCertificate, expiry)) {
    X509_STORE_CTX_set_time(context.get(), 0, *checkTime);
  }
  if (X509_verify_cert(context.get()) != 1) {
    const int error = X509_STORE_CTX_get_error(context.get());
    ERR_clear_error();
    fail(std::string("the signing certificate is not trusted: ") +
         X509_verify_cert_error_string(error));
  }
  // Each certificate gets a reference of its own, so the returned list outlives the stack and the
  // context, which are released when this function ends.
  const openssl::CertificateStack chain(X509_STORE_CTX_get1_chain(context.get()));
  std::vector<openssl::Certificate> certificates;
  for (int index = 0; chain && index < sk_X509_num(chain.get()); ++index) {
    X509* certificate = sk_X509_value(chain.get(), index);
    if (X509_up_ref(certificate) != 1) {
      fail("cannot keep the certificate chain");
    }
    certificates.emplace_back(certificate);
  }
  // A chain of one means the anchor signed the code directly, which is refused even though the
  // verification above succeeds. A chain that could not be copied leaves the list empty and ends
  // here too.
  if (certificates.size() < 2) {
    fail("the signing certificate is the trust anchor itself");
  }
  // A leaf is issued for one role: a release-statement signer cannot sign apps.
  if (const std::string problem = signerRoleProblem(certificates.front().get(), SignerRole::code);
      !problem.empty()) {
    fail(problem);
  }
  return certificates;
}

std::string kindName(ResourceEntry::Kind kind) {
  switch (kind) {
    case ResourceEntry::Kind::directory:
      return "folder";
    case ResourceEntry::Kind::file:
      return "file";
    case ResourceEntry::Kind::link:
      return "link";
    case ResourceEntry::Kind::nested:
      return "nested code";
  }
  return "item";
}

// Strict: every recorded item is there, unchanged, and nothing else is.
void compareContents(const ResourceList& recorded, const ResourceList& actual) {
  auto r = recorded.entries.begin();
  auto a = actual.entries.begin();
  while (r != recorded.entries.end() || a != actual.entries.end()) {
    // The loop condition rules out both lists being at their end, so when the actual one is
    // exhausted `r` can still be read. The order of the tests keeps either end iterator from being
    // dereferenced.
    if (a == actual.entries.end() || (r != recorded.entries.end() && r->path < a->path)) {
      fail(escapeField(r->path) + ": recorded " + kindName(r->kind) + " is missing");
    }
    if (r == recorded.entries.end() || a->path < r->path) {
      fail(escapeField(a->path) + ": " + kindName(a->kind) + " is not in the signature");
    }
    if (r->kind != a->kind) {
      fail(escapeField(a->path) + ": recorded as " + kindName(r->kind) + ", is a " +
           kindName(a->kind));
    }
    if (r->value != a->value) {
      fail(escapeField(a->path) + ": " + kindName(a->kind) + " was changed");
    }
    ++r;
    ++a;
  }
  // The loop has compared path, kind and value only. Comparing the serialized text also covers
  // anything else serialize() writes, and the order of the entries.
  if (recorded.serialize() != actual.serialize()) {
    fail("the resource list is not in its canonical form");
  }
}

// What one level of verification needs. The pointers are borrowed and must outlive the call.
// Instances are filled by position, so inserting or moving a field means changing each place that
// builds one.
struct Verification {
  X509* anchor = nullptr;
  const Requirement* requirement = nullptr;  // the outer bundle only
  std::optional<std::string> team;           // nested code: the outer bundle's team
  int depth = 0;
  FileHashingPool* hashing = nullptr;  // shared by the bundle and its nested code
  LeafExpiry expiry = LeafExpiry::refused;
};

// The digest of the regular file at `path`; nothing when the bundle has no regular file there (a
// link or a folder in its place, or nothing).
std::optional<std::string> fileDigestIn(const ResourceList& inventory, std::string_view path) {
  // A link standing where Info.plist should be has an entry, but of another kind, and gives
  // nothing. Nothing compares unequal to any recorded digest, so callers need no separate test for
  // absence.
  const ResourceEntry* entry = findEntry(inventory, path);
  if (entry == nullptr || entry->kind != ResourceEntry::Kind::file) {
    return std::nullopt;
  }
  return entry->value;
}

// The three signature files' own checks, which need nothing else of the bundle: the CMS over the
// code directory under the anchor, the team that of the leaf (and of the enclosing bundle for
// nested code), the requirement (outer bundle), and the resource list that the code directory
// names.
VerifiedSignatureFiles checkSignatureFiles(const SignatureFiles& files,
                                           const Verification& verification,
                                           CodeSignatureSummary* summary) {
  // The signature is checked first, so the code directory is parsed only once its bytes are known
  // to be the signed ones.
  auto chain = verifySignedData(files.signature, files.codeDirectory, verification.anchor,
                                verification.expiry);
  const auto directory = CodeDirectory::parse(files.codeDirectory);
  if (!directory) {
    fail("the code directory is malformed");
  }
  // Must be computed before the chain is moved into `subject` on the next line, which leaves
  // `chain` without its certificates.
  const bool endsAtAnchor = X509_cmp(chain.back().get(), verification.anchor) == 0;
  const VerifiedChain subject(directory->identifier, std::move(chain), endsAtAnchor);

  // The attribute is the organisational unit. Exactly one value is demanded: a leaf with two units
  // would leave it open which of them is the team, even if one matched.
  const auto teams = subjectValuesOf(subject.leaf(), "2.5.4.11");
  if (!teams || teams->size() != 1 || teams->front() != directory->team) {
    fail("the code directory's team \"" + escapeField(directory->team) +
         "\" is not the signing certificate's organisational unit");
  }
  // Nested code must carry the team of the bundle around it, so a part validly signed by another
  // team under the same anchor is still refused.
  if (verification.team && directory->team != *verification.team) {
    fail("signed by team \"" + escapeField(directory->team) + "\", not \"" +
         escapeField(*verification.team) + "\"");
  }
  if (verification.requirement && !verification.requirement->isSatisfiedBy(subject)) {
    fail("the signature does not satisfy the code requirement");
  }

  // The resource list has no signature of its own. Its digest in the signed code directory is what
  // ties it to the signer, so it is compared before the list is parsed.
  if (sha256Hex(files.resourceList) != directory->resourceListSha256) {
    fail("the resource list does not match the code directory");
  }
  auto recorded = ResourceList::parse(files.resourceList);
  if (!recorded) {
    fail("the resource list is malformed");
  }
  // Filled in only after the checks above have passed. Nested bundles pass null, so the summary
  // describes the outer signer alone.
  if (summary != nullptr) {
    summary->identifier = directory->identifier;
    summary->team = directory->team;
    summary->signerSha256 = certificateSha256(subject.leaf());
    summary->signerExpires = certificateNotAfter(subject.leaf());
    for (const auto& certificate : subject.certificates()) {
      summary->certificateSubjects.push_back(certificateSubject(certificate.get()));
    }
  }
  return {*directory, std::move(*recorded), certificateSha256(subject.leaf())};
}

// Verifies the bundle at `path`; returns the SHA-256 of its code directory, the digest by which
// an enclosing bundle records it.
std::string verifyBundle(const std::filesystem::path& path, const Verification& verification,
                         CodeSignatureSummary* summary) {
  // The bundle itself may be reached through a link, as the platform's bundle opener allows;
  // nothing inside it is.
  const UniqueFd root(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    fail("cannot open the bundle: " + std::string(std::strerror(errno)));
  }
  const auto bundle = Bundle::open(path);
  if (!bundle) {
    fail("not a bundle (no readable Contents/Info.plist)");
  }
  const SignatureFiles files = readSignatureFiles(root.get());
  const VerifiedSignatureFiles checked = checkSignatureFiles(files, verification, summary);
  const CodeDirectory* directory = &checked.directory;
  const ResourceList* recorded = &checked.resources;
  const auto executableName = bundle->stringValue("CFBundleExecutable");
  // executableURL() is tested as well because it is empty for a name that is not a plain file
  // name, "../tool" for instance, while stringValue still returns that text. Past these two tests
  // a recorded executable has a usable name.
  if (directory->executableSha256 && (!bundle->executableURL() || !executableName)) {
    fail("the code directory records an executable the bundle does not name");
  }
  if (!directory->executableSha256 && executableName) {
    fail("the bundle names an executable the code directory does not record");
  }

  // Every file is hashed once, on the pool; Info.plist and the executable are taken from there.
  const auto actual = inventoryOf(
      root.get(),
      [&](const std::string& nested) {
        // The outer bundle has depth 0. A bundle at depth 8 is still verified, while one nested
        // inside it would be at depth 9 and is refused.
        if (verification.depth + 1 > maximumCodeNesting) {
          fail(escapeField(nested) + ": nested code nests too deeply");
        }
        // The requirement is left out because it is meant for the outer bundle. The team just
        // verified takes its place, and because each level passes its own on, one team holds all
        // the way down.
        Verification inner{verification.anchor,  nullptr,
                           directory->team,      verification.depth + 1,
                           verification.hashing, verification.expiry};
        // The digest returned here becomes the value of the nested entry, which compareContents
        // later checks against the recorded one. A failure is thrown again with the nested path in
        // front, so a deep problem names each bundle on the way to it.
        try {
          return verifyBundle(path / nested, inner, nullptr);
        } catch (const CodeSignatureError& error) {
          fail("nested code " + escapeField(nested) + ": " + error.what());
        }
      },
      *verification.hashing);
  if (fileDigestIn(actual, "Contents/Info.plist") != directory->infoPlistSha256) {
    fail("Contents/Info.plist does not match the code directory");
  }
  if (directory->executableSha256) {
    const std::string executable = "Contents/MacOS/" + *executableName;
    if (fileDigestIn(actual, executable) != *directory->executableSha256) {
      fail(escapeField(executable) + ": the executable does not match the code directory");
    }
  }
  // Comes after the two separate digest checks, so a changed Info.plist or executable is reported
  // as such and not as just another changed file.
  compareContents(*recorded, actual);

  if (summary != nullptr) {
    // By now the actual and the recorded list are known to agree, so the paths reported here are
    // the signed ones.
    for (const auto& entry : actual.entries) {
      if (entry.kind == ResourceEntry::Kind::nested) {
        summary->nestedCode.push_back(entry.path);
      }
    }
  }
  return sha256Hex(files.codeDirectory);
}

}  // namespace

CodeSignatureSummary verifyCodeSignature(const std::filesystem::path& bundle,
                                         std::string_view anchorPem,
                                         std::string_view requirementText, LeafExpiry expiry) {
  // The anchor and the requirement are prepared before the bundle is touched, so a bad one is
  // reported whatever state the bundle is in. Both, like the pool, stay in this scope because the
  // Verification only points to them.
  const auto anchor = parseAnchor(anchorPem);
  const auto requirement = Requirement::compile(requirementText);
  FileHashingPool hashing;
  CodeSignatureSummary summary;
  verifyBundle(bundle, Verification{anchor.get(), &requirement, std::nullopt, 0, &hashing, expiry},
               &summary);
  return summary;
}

VerifiedSignatureFiles verifySignatureFiles(const SignatureFileContents& files,
                                            std::string_view anchorPem,
                                            std::string_view requirementText,
                                            const std::optional<std::string>& enclosingTeam,
                                            LeafExpiry expiry) {
  const auto anchor = parseAnchor(anchorPem);
  std::optional<Requirement> requirement;
  // With an enclosing team the files are treated as nested code: the team is compared, and
  // requirementText is neither compiled nor looked at.
  if (!enclosingTeam) {
    requirement.emplace(Requirement::compile(requirementText));
  }
  // The hashing pool can be null here because checkSignatureFiles works on the given contents
  // alone and hashes nothing from disk.
  return checkSignatureFiles(files,
                             Verification{anchor.get(), requirement ? &*requirement : nullptr,
                                          enclosingTeam, 0, nullptr, expiry},
                             nullptr);
}

VerifiedSignatureFiles verifyRecordedSignature(const std::filesystem::path& bundle,
                                               std::string_view anchorPem,
                                               std::string_view requirementText,
                                               LeafExpiry expiry) {
  // Only the signature folder is read. Success says that the recorded list is genuine, not that
  // the items on disk match it; verifyCodeSignature does that comparison.
  const UniqueFd root(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    fail("cannot open the bundle: " + std::string(std::strerror(errno)));
  }
  return verifySignatureFiles(readSignatureFiles(root.get()), anchorPem, requirementText,
                              std::nullopt, expiry);
}

std::string certificateSubject(std::string_view pem) {
  const auto bio = openssl::memoryReader(pem.data(), pem.size());
  // Only the first certificate in the text is described. Unreadable text gives a placeholder
  // instead of an exception, so the result can go straight into a message.
  const openssl::Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!certificate) {
    ERR_clear_error();
    return "(no readable certificate)";
  }
  return "\"" + certificateSubject(certificate.get()) + "\"";
}

CodeSignatureSummary describeCodeSignature(const std::filesystem::path& bundle) {
  const UniqueFd root(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    fail("cannot open the bundle: " + std::string(std::strerror(errno)));
  }
  // The files go straight to the parsers: neither the signature nor the digest of the resource
  // list is checked, so the summary repeats claims. The signer's digest and expiry are not filled
  // in.
  const SignatureFiles files = readSignatureFiles(root.get());
  CodeSignatureSummary summary;
  if (const auto directory = CodeDirectory::parse(files.codeDirectory)) {
    summary.identifier = directory->identifier;
    summary.team = directory->team;
  } else {
    fail("the code directory is malformed");
  }
  const auto bio = openssl::memoryReader(files.signature.data(), files.signature.size());
  const openssl::Cms cms(d2i_CMS_bio(bio.get(), nullptr));
  if (!cms) {
    ERR_clear_error();
    fail("the signature is not CMS signed data");
  }
  // Order as a chain: the signer first, then each issuer found among the carried certificates.
  const openssl::CertificateStack carried(CMS_get1_certs(cms.get()));
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
  X509* current = nullptr;
  // Unless there is exactly one signer and its certificate is carried, `current` stays null and
  // the summary lists no subjects; that is not treated as an error.
  if (signers != nullptr && sk_CMS_SignerInfo_num(signers) == 1) {
    for (int index = 0; carried && index < sk_X509_num(carried.get()); ++index) {
      if (CMS_SignerInfo_cert_cmp(sk_CMS_SignerInfo_value(signers, 0),
                                  sk_X509_value(carried.get(), index)) == 0) {
        current = sk_X509_value(carried.get(), index);
      }
    }
  }
  // The limit of 16 ends the walk when certificates name each other as issuers, such as A issued
  // by B and B by A, which would otherwise go round forever.
  for (int hops = 0; current != nullptr && hops < 16; ++hops) {
    summary.certificateSubjects.push_back(certificateSubject(current));
    X509* issuer = nullptr;
    for (int index = 0; carried && index < sk_X509_num(carried.get()); ++index) {
      X509* candidate = sk_X509_value(carried.get(), index);
      // A self-signed root matches as its own issuer, so it is skipped and the walk ends there. If
      // several candidates fit, the last one carried is taken.
      if (candidate != current && X509_check_issued(candidate, current) == X509_V_OK) {
        issuer = candidate;
      }
    }
    current = issuer;
  }
  const auto recorded = ResourceList::parse(files.resourceList);
  // A list that cannot be parsed only leaves nestedCode empty, whereas a malformed code directory
  // or signature makes the description fail.
  if (recorded) {
    for (const auto& entry : recorded->entries) {
      if (entry.kind == ResourceEntry::Kind::nested) {
        summary.nestedCode.push_back(entry.path);
      }
    }
  }
  return summary;
}

}  // namespace corvane::platform
