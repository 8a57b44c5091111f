/*
 * Works out which files, links and folders the app must consist of, reading little more of the
 * archive than its signature files. Digests chain downward: the manifest's fixes the app's code
 * directory, and each resource list fixes the code directory of the code nested in it. Every
 * bundle passes through fetch, digest comparison and signature check in that order before collect
 * writes its items into the one SignedContents that the recursion shares. Item paths are relative
 * to the app's folder; the archive's folder name is added only for lookups and failure messages.
 */
#include "engine/range_update/signed_contents.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "engine/archive/zip_entry_data.h"
#include "engine/verification/code_requirement.h"
#include "foundation/failure.h"
#include "platform/codesign/bundle_inventory.h"
#include "platform/codesign/code_signature.h"
#include "platform/crypto/sha256.h"

namespace corvane {
namespace {

using Kind = platform::ResourceEntry::Kind;

constexpr std::string_view appFolder = "Corvane.app";
// These limits are handed to readZipEntryBytes with each file, so that a size claimed by the
// archive does not decide how much is read.
constexpr std::int64_t maximumCodeDirectoryBytes = 64 * 1024;
constexpr std::int64_t maximumResourceListBytes = 64 * 1024 * 1024;
constexpr std::int64_t maximumSignatureBytes = 1024 * 1024;
constexpr std::int64_t maximumInfoPlistBytes = 1024 * 1024;
// The app itself is depth 0, so nested code at depth 8 is still accepted and depth 9 is refused.
constexpr int maximumCodeNesting = 8;
// A local header's fixed part, its name and extra field at their largest, and a ZIP64 data
// descriptor.
constexpr std::int64_t largestEntryOverhead = 30 + 0xFFFF + 0xFFFF + 24;

std::string lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, hence the unsigned char
  // parameter.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// An empty folder adds no slash: for the app, whose bundle path is "", the result is
// "Contents/_CodeSignature", not "/Contents/_CodeSignature".
std::string join(std::string_view folder, std::string_view path) {
  return folder.empty() ? std::string(path) : std::string(folder) + "/" + std::string(path);
}

// The archive's name of an item of the app.
std::string archiveName(std::string_view appPath) {
  return join(appFolder, appPath);
}

// The reference is to the record the index points at, so it lives only as long as the vector given
// to indexEntries. A folder or link under the name is refused just as a missing entry is.
const ZipEntryRecord& fileEntry(const ArchiveEntryIndex& index, const std::string& appPath) {
  const auto found = index.find(archiveName(appPath));
  if (found == index.end() || found->second->type != ZipItemType::file) {
    throwFailure(InstallerFailure::failed,
                 "the archive holds no file " + shownZipName(archiveName(appPath)));
  }
  return *found->second;
}

struct BundleSignature {
  platform::SignatureFileContents files;
  std::string infoPlist;  // the outer bundle's only
};

// Fetches the signature files of the bundle at `bundlePath` (and its Info.plist when asked),
// their extents over several connections at once.
BundleSignature fetchBundleSignature(FetchedArchive& archive, const ArchiveEntryIndex& index,
                                     const std::string& bundlePath, bool withInfoPlist,
                                     int connections) {
  const std::string folder = join(bundlePath, "Contents/_CodeSignature");
  const ZipEntryRecord& directory = fileEntry(index, join(folder, platform::codeDirectoryName));
  const ZipEntryRecord& resources = fileEntry(index, join(folder, platform::resourceListName));
  const ZipEntryRecord& signature = fileEntry(index, join(folder, platform::signatureName));
  std::vector<const ZipEntryRecord*> wanted = {&directory, &resources, &signature};
  // Stays null for nested code, which leaves infoPlist empty.
  const ZipEntryRecord* plist = nullptr;
  if (withInfoPlist) {
    plist = &fileEntry(index, join(bundlePath, "Contents/Info.plist"));
    wanted.push_back(plist);
  }
  std::vector<ByteSpan> extents;
  for (const ZipEntryRecord* entry : wanted) {
    extents.push_back(entryExtent(*entry));
  }
  // All extents are asked for together before the first read, so that neighbouring files can share
  // a request and the rest can go in parallel.
  archive.ensureAll(mergedRequests(extents), connections);
  BundleSignature fetched;
  fetched.files.codeDirectory = readZipEntryBytes(archive, directory, maximumCodeDirectoryBytes);
  fetched.files.resourceList = readZipEntryBytes(archive, resources, maximumResourceListBytes);
  fetched.files.signature = readZipEntryBytes(archive, signature, maximumSignatureBytes);
  if (plist != nullptr) {
    fetched.infoPlist = readZipEntryBytes(archive, *plist, maximumInfoPlistBytes);
  }
  return fetched;
}

// Turns whatever the platform check throws into `failed` with the bundle's name. The enclosing
// team is that of the bundle around this one, and absent for the app.
platform::VerifiedSignatureFiles verified(const BundleSignature& fetched, const Settings& settings,
                                          const std::optional<std::string>& enclosingTeam,
                                          const std::string& bundlePath) {
  try {
    return platform::verifySignatureFiles(fetched.files, settings.codeSigningAnchorPem,
                                          appCodeRequirement(settings.teamIdentifier),
                                          enclosingTeam);
  } catch (const std::exception& error) {
    throwFailure(InstallerFailure::failed, "the signature of " +
                                               shownZipName(archiveName(bundlePath)) +
                                               " in the archive does not hold: " + error.what());
  }
}

// Records the bundle's own signature files and its listed items under `bundlePath`, and descends
// into its nested code.
void collect(FetchedArchive& archive, const ArchiveEntryIndex& index, const std::string& bundlePath,
             const BundleSignature& fetched, const platform::VerifiedSignatureFiles& signature,
             const Settings& settings, int connections, int depth, SignedContents& contents) {
  // The three signature files are recorded with the digests of the bytes fetched here, so the
  // staged copies must be these same ones.
  const std::string folder = join(bundlePath, "Contents/_CodeSignature");
  contents.items[folder] = {Kind::directory, {}};
  contents.items[join(folder, platform::codeDirectoryName)] = {
      Kind::file, platform::sha256Hex(fetched.files.codeDirectory)};
  contents.items[join(folder, platform::resourceListName)] = {
      Kind::file, platform::sha256Hex(fetched.files.resourceList)};
  contents.items[join(folder, platform::signatureName)] = {
      Kind::file, platform::sha256Hex(fetched.files.signature)};
  for (const platform::ResourceEntry& entry : signature.resources.entries) {
    const std::string path = join(bundlePath, entry.path);
    if (entry.kind != Kind::nested) {
      contents.items[path] = {entry.kind, entry.value};
      continue;
    }
    // Tested before anything of the nested bundle is fetched, which also bounds the recursion and
    // the requests it can cause.
    if (depth + 1 > maximumCodeNesting) {
      throwFailure(InstallerFailure::failed,
                   "nested code " + shownZipName(archiveName(path)) + " nests too deeply");
    }
    contents.items[path] = {Kind::directory, {}};
    const BundleSignature inner = fetchBundleSignature(archive, index, path, false, connections);
    // For nested code the entry's value is the SHA-256 of its code directory. A validly signed
    // bundle other than the one recorded stops here.
    if (platform::sha256Hex(inner.files.codeDirectory) != entry.value) {
      throwFailure(InstallerFailure::failed,
                   "the code directory of nested code " + shownZipName(archiveName(path)) +
                       " is not the one its enclosing resource list records");
    }
    const auto innerSignature = verified(inner, settings, signature.directory.team, path);
    collect(archive, index, path, inner, innerSignature, settings, connections, depth + 1,
            contents);
  }
}

}  // namespace

// The index holds pointers into `entries`, which must outlive it and not be resized meanwhile.
ArchiveEntryIndex indexEntries(const std::vector<ZipEntryRecord>& entries) {
  ArchiveEntryIndex index;
  for (const ZipEntryRecord& entry : entries) {
    std::string_view name = entry.name;
    while (!name.empty() && name.back() == '/') {
      name.remove_suffix(1);
    }
    // Where two names become equal, as "A/" and "A" do, emplace keeps the first.
    index.emplace(std::string(name), &entry);
  }
  return index;
}

ByteSpan entryExtent(const ZipEntryRecord& entry) {
  // The local header's real length is not known yet, so the largest is assumed. For 1,000
  // compressed bytes that gives 132,124; if the entry's extent ends 5,000 bytes after its header,
  // 5,000 is used.
  const std::int64_t largest = entry.compressedSize + largestEntryOverhead;
  return {entry.localHeaderOffset, std::min(entry.extentEnd - entry.localHeaderOffset, largest)};
}

SignedContents fetchSignedContents(FetchedArchive& archive, const ArchiveEntryIndex& index,
                                   const InstallerManifest& manifest, const Settings& settings,
                                   int connections) {
  const BundleSignature app = fetchBundleSignature(archive, index, "", true, connections);
  const std::string codeDirectoryDigest = platform::sha256Hex(app.files.codeDirectory);
  // A manifest without the digest is refused too. Its hex is lowered because the comparison is by
  // exact text.
  if (!manifest.codeDirectorySha256 ||
      codeDirectoryDigest != lower(*manifest.codeDirectorySha256)) {
    throwFailure(InstallerFailure::failed, "the app's code directory in the archive has SHA-256 " +
                                               codeDirectoryDigest +
                                               ", not the manifest's codeDirectorySha256");
  }
  const platform::VerifiedSignatureFiles signature = verified(app, settings, std::nullopt, "");
  // What the code directory records must agree with what its resource list and Info.plist say.
  const std::string plistDigest = platform::sha256Hex(app.infoPlist);
  // Three digests must be equal: that of the bytes fetched, the code directory's and the resource
  // list's. A null result means the list does not name the file.
  const platform::ResourceEntry* plist = findEntry(signature.resources, "Contents/Info.plist");
  if (plistDigest != signature.directory.infoPlistSha256 || plist == nullptr ||
      plist->kind != Kind::file || plist->value != plistDigest) {
    throwFailure(InstallerFailure::failed,
                 "the archive's Contents/Info.plist is not the one the code directory records");
  }
  if (signature.directory.executableSha256) {
    const auto& entries = signature.resources.entries;
    // The executable is matched by digest among the files whose path starts with
    // "Contents/MacOS/"; rfind from position 0 tests just that prefix.
    const bool listed = std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
      return entry.kind == Kind::file && entry.path.rfind("Contents/MacOS/", 0) == 0 &&
             entry.value == *signature.directory.executableSha256;
    });
    if (!listed) {
      throwFailure(InstallerFailure::failed,
                   "the executable the code directory records is not in its resource list");
    }
  }
  SignedContents contents;
  contents.signerSha256 = signature.signerSha256;
  // Added here because collect records only the signature folder, what the resource lists name and
  // the nested code's folders.
  contents.items["Contents"] = {Kind::directory, {}};
  collect(archive, index, "", app, signature, settings, connections, 0, contents);
  return contents;
}

}  // namespace corvane
