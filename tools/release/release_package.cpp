/*
 * Turns a signed app folder into one release inside a release tree: it checks the app, packs it
 * into a ZIP, derives a JSON manifest from that ZIP, optionally signs a statement about the
 * manifest, and then moves the results into place. The checks come first and throw ReleaseError
 * before a folder or file is made in the tree. Later steps work on files under temporary names,
 * which PendingFile deletes again when an exception unwinds the call. Data flows one way, from
 * archive bytes to manifest text to statement, so a change to an earlier product changes what
 * follows. The final renames run in that same order, and the manifest's rename is what makes the
 * new release current.
 */
#include "tools/release/release_package.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <span>
#include <system_error>
#include <vector>

#include "corvane/build_config.h"
#include "engine/archive/zip_directory.h"
#include "engine/archive/zip_entry_data.h"
#include "engine/archive/zip_source.h"
#include "engine/installer.h"
#include "engine/verification/application_verification.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/bundle/bundle.h"
#include "platform/crypto/sha256.h"
#include "platform/executable/executable_architectures.h"
#include "platform/executable/executable_header.h"
#include "platform/files/write_all.h"
#include "platform/process/process_runner.h"
#include "platform/process/tool_error.h"
#include "release/version_order.h"
#include "tools/release/release_tree.h"
#include "tools/release/tree_releases.h"
#include "tools/release/tree_restatement.h"

namespace corvane::release_tool {
namespace {

constexpr std::string_view appFolderName = "Corvane.app";
// 1073741824 bytes, the figure spelled out in manifestForArchive()'s message; change both
// together. It bounds the ZIP file itself, while the 2 GiB limit in archiveLimitsExceeded() is for
// the expanded content.
constexpr std::int64_t largestArchive = std::int64_t{1} << 30;

// Joins two random numbers in decimal without a separator. This makes a clash between two runs
// unlikely rather than impossible.
std::string randomSuffix() {
  std::random_device device;
  return std::to_string(device()) + std::to_string(device());
}

constexpr const char* neverReplaced =
    "a published archive is never replaced, since its address names its version and caches "
    "keep it for a year; publish the re-signed or rebuilt app as a new version";

// Whether the two files hold the same bytes.
bool sameBytes(const std::filesystem::path& one, const std::filesystem::path& other) {
  // A size that cannot be read counts as different bytes, so packageRelease() refuses instead of
  // taking an unreadable file for the published one. The error is tested again after the second
  // call because that call sets it anew.
  std::error_code error;
  const auto size = std::filesystem::file_size(one, error);
  if (error || size != std::filesystem::file_size(other, error) || error) {
    return false;
  }
  // Hashing reads both files in full, so it is left until the sizes are known to agree.
  return platform::sha256HexOfFile(one) == platform::sha256HexOfFile(other);
}

// A file being written under a temporary name; removed unless it was moved into place.
class PendingFile {
 public:
  // Only composes the name; the file appears when someone writes to path(). The temporary file
  // sits in the final file's own folder, so the move is a rename within one directory. For a final
  // name "a.zip" it is ".a.zip.partial-" and digits: the leading dot makes planPublication() leave
  // out a file that a killed run left behind.
  explicit PendingFile(const std::filesystem::path& final)
      : final_(final),
        temporary_(final.parent_path() /
                   ("." + final.filename().string() + ".partial-" + randomSuffix())) {}
  // A copy would delete the same temporary file when destroyed, perhaps before the original had
  // placed it.
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    // The result of unlink is ignored: the file may not exist yet when an error came before the
    // first write, and a destructor has nobody to report to.
    if (!placed_) {
      ::unlink(temporary_.c_str());
    }
  }

  const std::filesystem::path& path() const { return temporary_; }

  // Moves the file to its final name; `replace` false refuses an existing file there.
  void place(bool replace) {
    // Both forms change the name in one step, so a reader sees the old file or the whole new one.
    // RENAME_NOREPLACE makes the test for an existing file part of the move itself, leaving no gap
    // in which another publisher could slip a file in.
    const int result = replace ? ::rename(temporary_.c_str(), final_.c_str())
                               : ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, final_.c_str(),
                                             RENAME_NOREPLACE);
    if (result != 0) {
      // Saved first, because building the message below may itself change errno.
      const int error = errno;
      // With `replace` false this is a file that came after packageRelease() had looked and found
      // the address free.
      if (error == EEXIST) {
        throw ReleaseError(final_.string() + " appeared meanwhile: " + neverReplaced);
      }
      throw ReleaseError("cannot move " + temporary_.string() + " to " + final_.string() + ": " +
                         std::strerror(error));
    }
    // From here on the temporary name no longer exists, and the destructor must leave the file
    // alone.
    placed_ = true;
  }

 private:
  std::filesystem::path final_;
  std::filesystem::path temporary_;
  bool placed_ = false;
};

// Folders that already exist are not an error, so publishing into an existing tree passes through
// here unchanged.
void makeDirectories(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    throw ReleaseError("cannot create " + directory.string() + ": " + error.message());
  }
}

void writeWholeFile(const std::filesystem::path& path, const std::string& content) {
  // O_EXCL refuses a name that already exists, a symbolic link included, so the content cannot
  // land in somebody else's file. Callers therefore pass a name that is still free, in a folder
  // that exists.
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) {
    throw ReleaseError("cannot create " + path.string() + ": " + std::strerror(errno));
  }
  if (const int error = platform::writeAll(fd.get(), content); error != 0) {
    throw ReleaseError("cannot write " + path.string() + ": " + std::strerror(error));
  }
  // The bytes are flushed before the caller renames the file. Without this a crash could leave the
  // final name pointing at content that had not reached the disk.
  if (::fsync(fd.get()) != 0) {
    throw ReleaseError("cannot write " + path.string() + ": " + std::strerror(errno));
  }
}

}  // namespace

// If writing fails, the exception destroys `file`, which removes the partial copy, and the
// previous content of `path` stays as it was.
void replaceFile(const std::filesystem::path& path, const std::string& content) {
  PendingFile file(path);
  writeWholeFile(file.path(), content);
  file.place(true);
}

namespace {

MacArchitecture requireArchitecture(const std::string& arch) {
  const auto architecture = MacArchitecture::fromRawValue(arch);
  if (!architecture) {
    throw ReleaseError("--arch must be arm64 or x64, not '" + arch + "'");
  }
  return *architecture;
}

// What the executable is built for, for a message: "arm64", "x64", "arm64 and x64", or another
// description.
std::string executableDescription(const std::filesystem::path& app) {
  const auto bundle = platform::Bundle::open(app);
  // A folder that is no bundle and a bundle whose executable cannot be read both end in the same
  // message below.
  const auto architectures = bundle ? platform::executableArchitectures(*bundle) : std::nullopt;
  if (!architectures) {
    return "no executable whose architecture can be read";
  }
  std::string text;
  // Two codes, arm64 then x86_64, give "an executable for arm64 and x64"; a code that is neither
  // is shown by its number. An empty list gives "no architecture".
  for (const std::int32_t code : *architectures) {
    const std::string name = code == platform::cpuTypeArm64    ? "arm64"
                             : code == platform::cpuTypeX86_64 ? "x64"
                                                               : "CPU type " + std::to_string(code);
    text += (text.empty() ? "" : " and ") + name;
  }
  return "an executable for " + (text.empty() ? std::string("no architecture") : text);
}

}  // namespace

// The verdict is executableIsExactly()'s alone; executableDescription() looks at the app again
// just to word the refusal. An app built for both architectures is refused as well.
void checkAppArchitecture(const std::filesystem::path& app, MacArchitecture architecture) {
  if (!executableIsExactly(app, architecture)) {
    throw ReleaseError(app.string() + " has " + executableDescription(app) + ", not exactly " +
                       std::string(architecture.rawValue()) +
                       ": the installer refuses it (build the app for --arch, one architecture "
                       "per release)");
  }
}

void checkAppBundle(const std::filesystem::path& app, const std::string& version) {
  // A path with a trailing slash has an empty filename() and is refused here too, so
  // "Corvane.app/" does not pass.
  if (app.filename() != appFolderName) {
    throw ReleaseError(app.string() + ": the app folder must be named " +
                       std::string(appFolderName));
  }
  // lstat does not follow a link, so a link named "Corvane.app" that leads to a real app fails the
  // folder test below.
  struct stat status {};
  if (::lstat(app.c_str(), &status) != 0) {
    throw ReleaseError(app.string() + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(status.st_mode)) {
    throw ReleaseError(app.string() + " is not a folder (a symbolic link is not accepted)");
  }
  const auto bundle = platform::Bundle::open(app);
  if (!bundle) {
    throw ReleaseError(app.string() + " is not a bundle: no readable Contents/Info.plist");
  }
  if (bundle->bundleIdentifier() != desktopAppIdentifier) {
    throw ReleaseError(app.string() + ": CFBundleIdentifier is not " +
                       std::string(desktopAppIdentifier));
  }
  // The comparison is of exact text, and a missing key differs from every version. For release
  // 1.4.0, a CFBundleVersion of "140" is refused even if the short version string is "1.4.0".
  for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"}) {
    const auto value = bundle->stringValue(key);
    if (value != version) {
      throw ReleaseError(app.string() + ": " + key + " is " +
                         (value ? "'" + *value + "'" : std::string("missing")) +
                         ", not the release version '" + version + "'");
    }
  }
}

// Does not check the app; callers run checkAppBundle() first, which also fixes the name of the
// top-level entry. A bare relative "Corvane.app" has an empty parent path, for which "." stands
// in.
void writeAppArchive(const std::filesystem::path& app, const std::filesystem::path& archive) {
  // Run from the app's parent so that the archive's only top-level entry is "Corvane.app"; bsdtar
  // stores links as links and keeps the modes. In a UTF-8 locale it marks every non-ASCII name as
  // UTF-8, as standard ZIP tools do.
  const std::filesystem::path parent = app.parent_path().empty() ? "." : app.parent_path();
  try {
    platform::runTool(std::filesystem::path(build::tarPath),
                      {"--format", "zip", "-cf", archive.string(), "-C", parent.string(),
                       app.filename().string()},
                      false, platform::ToolLocale::utf8);
  } catch (const platform::ToolError&) {
    throw ReleaseError("bsdtar could not write " + archive.string());
  } catch (const LaunchError& error) {
    throw ReleaseError(std::string("cannot run ") + std::string(build::tarPath) + ": " +
                       error.what());
  }
}

// Judges entries and bytes separately and reports both, so the publisher learns of two problems in
// one run. With a limit of L entries, L + 3 entries are reported as 3 more than the limit, and
// exactly L passes.
std::optional<std::string> archiveLimitsExceeded(const ArchiveTotals& totals) {
  std::vector<std::string> problems;
  if (totals.entries > maximumArchiveEntries) {
    problems.push_back("it holds " + std::to_string(totals.entries) + " entries, " +
                       std::to_string(totals.entries - maximumArchiveEntries) +
                       " more than the installer's limit of " +
                       std::to_string(maximumArchiveEntries));
  } else if (totals.entries < 1) {
    problems.push_back("it holds no entries; the installer needs at least 1");
  }
  if (totals.bytes > maximumArchiveBytes) {
    problems.push_back("it expands to " + std::to_string(totals.bytes) + " bytes, " +
                       std::to_string(totals.bytes - maximumArchiveBytes) +
                       " more than the installer's limit of " +
                       std::to_string(maximumArchiveBytes) + " (2 GiB)");
  } else if (totals.bytes < 1) {
    problems.push_back("it expands to 0 bytes; the installer needs at least 1");
  }
  if (problems.empty()) {
    return std::nullopt;
  }
  std::string text = problems.front();
  // The first problem already opens the text, so joining starts at the second.
  for (std::size_t i = 1; i < problems.size(); ++i) {
    text += "; " + problems[i];
  }
  return text;
}

void checkArchiveLimits(const std::filesystem::path& archive) {
  // The installer's own listing tool and reading of its totals, so that the limits are judged on
  // exactly what the installer will see.
  std::string listing;
  try {
    listing = platform::runTool(std::filesystem::path(build::zipinfoPath), {"-t", archive.string()},
                                true);
  } catch (const platform::ToolError&) {
    throw ReleaseError("zipinfo cannot list " + archive.string());
  } catch (const LaunchError& error) {
    throw ReleaseError(std::string("cannot run ") + std::string(build::zipinfoPath) + ": " +
                       error.what());
  }
  const auto totals = listedTotals(listing);
  // Output that cannot be read as totals is a refusal, not an archive with zero entries.
  if (!totals) {
    throw ReleaseError("zipinfo printed no usable totals for " + archive.string());
  }
  if (const auto problems = archiveLimitsExceeded(*totals)) {
    throw ReleaseError("the app's archive would be refused by the installer: " + *problems);
  }
}

// Everything here is measured on the file at `archive`, while the address is built from the
// version and family. packageRelease() can therefore pass the temporary file and still get the
// manifest for the final place.
InstallerManifest manifestForArchive(const std::filesystem::path& archive,
                                     const std::string& version, MacArchitecture architecture,
                                     const std::string& storage) {
  std::error_code error;
  const auto size = std::filesystem::file_size(archive, error);
  if (error) {
    throw ReleaseError("cannot read the size of " + archive.string() + ": " + error.message());
  }
  // The range test comes before the conversion to a signed 64-bit size below, which therefore
  // cannot overflow. An empty file is refused, and exactly 1073741824 bytes is accepted.
  if (size < 1 || size > static_cast<std::uintmax_t>(largestArchive)) {
    throw ReleaseError(archive.string() + " has " + std::to_string(size) +
                       " bytes; the installer accepts 1 to 1073741824");
  }
  std::string digest;
  try {
    digest = platform::sha256HexOfFile(archive);
  } catch (const FileSystemError& failure) {
    throw ReleaseError(failure.what());
  }
  const auto url = Url::parse(archiveUrl(storage, version, architecture));
  if (!url) {
    throw ReleaseError("the archive address " + archiveUrl(storage, version, architecture) +
                       " is not a URL");
  }
  // The values are matched by position, so their order must follow InstallerManifest's own. The
  // leading 2 is the protocol version.
  InstallerManifest manifest{2,     version,
                             "mac", std::string(architecture.rawValue()),
                             *url,  static_cast<std::int64_t>(size),
                             digest};
  // Both digests are set or neither is. An archive without them still gets a manifest here; it is
  // packageRelease() that insists on them.
  if (const auto index = archiveIndexDigests(archive)) {
    manifest.centralDirectorySha256 = index->centralDirectory;
    manifest.codeDirectorySha256 = index->codeDirectory;
  }
  return manifest;
}

// Reads the archive through the engine's own ZIP reader, hashes the tail that starts at the
// central directory, then looks for the app's code directory among the entries. It returns both
// digests together or nothing.
std::optional<ArchiveIndexDigests> archiveIndexDigests(const std::filesystem::path& archive) {
  try {
    ZipFileSource source(archive);
    const ZipDirectory directory = readZipDirectory(source, maximumArchiveEntries);
    // From the directory's first byte to the archive's last: the end records and the comment
    // belong to what an update proves before it reads an entry.
    if (directory.place.archiveBytes != source.size()) {
      return std::nullopt;
    }
    platform::Sha256 digest;
    std::vector<unsigned char> block(1 << 20);
    // Hashes the tail in blocks of at most 1 MiB, so memory use does not grow with the directory.
    // With the directory at 5000000 in a file of 7500000 bytes, the reads are 1048576, 1048576 and
    // 402848 bytes long.
    for (std::int64_t at = directory.place.offset; at < source.size();) {
      const auto length = static_cast<std::size_t>(
          std::min<std::int64_t>(source.size() - at, static_cast<std::int64_t>(block.size())));
      source.read(at, std::span(block.data(), length), "the central directory");
      digest.update(block.data(), length);
      at += static_cast<std::int64_t>(length);
    }
    // The path starts with the folder name that checkAppBundle() demands and writeAppArchive()
    // puts at the top level. If the packing changed that level, no entry would match and
    // packageRelease() would refuse every archive.
    const std::string codeDirectoryName =
        std::string(appFolderName) + "/Contents/_CodeSignature/CodeDirectory";
    for (const ZipEntryRecord& entry : directory.entries) {
      // The entry must be a regular file; a link or folder of that name does not count. The first
      // match ends the search, so the running digest is finished once at most.
      if (entry.name == codeDirectoryName && entry.type == ZipItemType::file) {
        return ArchiveIndexDigests{digest.finishHex(),
                                   platform::sha256Hex(readZipEntryBytes(source, entry, 1 << 20))};
      }
    }
    // Without a code directory the directory's digest is dropped too, since half of the pair is
    // not reported.
    return std::nullopt;
  } catch (const InstallerFailureError&) {
    return std::nullopt;  // the installer's reader refuses it: no update reads it by range
  } catch (const FileSystemError& error) {
    // A failed read says nothing about the archive's form, so it stops the publisher instead of
    // passing as "no digests".
    throw ReleaseError(error.what());
  }
}

// ordered_json keeps the keys in the order they are assigned, where the plain json type would sort
// them. The indent and the final newline are part of the served bytes, and the statement and its
// address are made from this very text, so a change of layout alone yields a different manifest.
std::string manifestJson(const InstallerManifest& manifest) {
  nlohmann::ordered_json json;
  json["protocolVersion"] = manifest.protocolVersion;
  json["version"] = manifest.version;
  json["platform"] = manifest.platform;
  json["arch"] = manifest.arch;
  json["url"] = manifest.url.absoluteString();
  json["sizeBytes"] = manifest.sizeBytes;
  json["sha256"] = manifest.sha256;
  // An absent digest leaves its key out altogether instead of writing null.
  if (manifest.centralDirectorySha256) {
    json["centralDirectorySha256"] = *manifest.centralDirectorySha256;
  }
  if (manifest.codeDirectorySha256) {
    json["codeDirectorySha256"] = *manifest.codeDirectorySha256;
  }
  return json.dump(2) + "\n";
}

// Runs in three stages: refuse what can be refused from the request, the app and the tree; build
// all files under temporary names; rename them in order. Keep new checks ahead of the stage they
// protect, since an exception after the first rename leaves the files already placed in the tree.
PublishedRelease packageRelease(const PackageRequest& request,
                                const std::optional<StatementSigning>& signing) {
  // The version and the family become folder names in the tree: check them before any path is
  // built from them.
  if (!isReleaseVersion(request.version)) {
    throw ReleaseError(
        "--version must be three dot-separated numbers (at most 64 characters), not '" +
        request.version + "'");
  }
  const MacArchitecture architecture = requireArchitecture(request.arch);
  if (!isHttpsOrigin(request.storage)) {
    throw ReleaseError("--storage must be an https origin without path or trailing slash, not '" +
                       request.storage + "'");
  }
  if (request.out.empty()) {
    throw ReleaseError("--out must name the release tree's folder");
  }
  // The folder's shape and identity are settled before its signature and executable are examined.
  // The signature summary is kept because its leaf digest is compared with the revoked ones below.
  checkAppBundle(request.app, request.version);
  const auto signature = checkAppSignature(request.app, request.anchorPem, request.teamIdentifier);
  checkAppArchitecture(request.app, architecture);

  // Every installer would refuse an app whose leaf the tree's statements revoke.
  const auto revoked = currentRevocations(request.out, request.anchorPem);
  if (std::find(revoked.begin(), revoked.end(), signature.signerSha256) != revoked.end()) {
    throw ReleaseError(
        request.app.string() + " is signed by a leaf the tree's statements revoke: SHA-256 " +
        signature.signerSha256 + ", subject " +
        (signature.certificateSubjects.empty() ? std::string("unknown")
                                               : signature.certificateSubjects.front()) +
        "; every installer would refuse it. Sign the app with a new leaf");
  }
  // Installed users would refuse an older release, and new users would silently get it.
  bool downgrade = false;
  // Only the current release of the same family matters. With 1.5.0 current for arm64, an arm64
  // request for 1.4.0 is refused without allowDowngrade, while an x64 request is not held up by
  // it. An equal version passes, which lets the same release be published again, and a pair that
  // compareVersions() cannot order is not treated as older.
  for (const CurrentRelease& current : currentReleases(request.out)) {
    const auto order = compareVersions(request.version, current.manifest.version);
    if (current.architecture == architecture && order && *order == std::strong_ordering::less) {
      if (!request.allowDowngrade) {
        throw ReleaseError("--version " + request.version + " is older than the tree's current " +
                           current.manifest.version + " for " +
                           std::string(architecture.rawValue()) + ": installed copies of " +
                           current.manifest.version +
                           " would refuse it and new users would get the older release. Give "
                           "--allow-downgrade to roll back on purpose");
      }
      downgrade = true;
    }
  }
  std::optional<SignerTerms> signerTerms;
  // Works on a copy of the caller's terms and settles them before the first folder is made, so a
  // statement leaf that is refused leaves the tree untouched.
  if (signing) {
    StatementTerms terms = signing->terms;
    // Either source can permit a downgrade; neither can withdraw the other's permission.
    terms.allowDowngrade = terms.allowDowngrade || request.allowDowngrade;
    // A new release keeps what the tree's statements revoke.
    terms.revokedSigners.insert(terms.revokedSigners.end(), revoked.begin(), revoked.end());
    signerTerms = termsForSigner(*signing->signer, request.anchorPem, terms);
  }

  PublishedRelease release;
  if (signerTerms && signerTerms->warning) {
    release.warnings.push_back(*signerTerms->warning);
  }
  if (downgrade) {
    release.warnings.push_back("a deliberate downgrade: the statement of " + request.version +
                               " allows installers to replace a newer installed copy");
  }
  // Both paths are fixed by version and family, not by content, which is why a second run for the
  // same version meets the archive of the first.
  release.archiveFile = request.out / archiveLocation(request.version, architecture);
  release.manifestFile = request.out / manifestEndpoint(architecture);
  makeDirectories(release.archiveFile.parent_path());
  makeDirectories(release.manifestFile.parent_path());

  // Holds the new archive until it is placed. Every throw below, up to that point, removes it
  // again.
  PendingFile archive(release.archiveFile);
  // Packed before the published file is looked at, because telling a repeat from a conflict needs
  // the new bytes.
  writeAppArchive(request.app, archive.path());
  // Packing the same app again gives the same bytes, and publishing them again changes nothing;
  // other bytes under a published version's address are refused.
  struct stat existing {};
  // lstat makes a link at the address count as present, and as it is not a regular file it is
  // refused. A lookup that fails for another reason reads as absent, but place(false) still
  // refuses to overwrite.
  const bool published = ::lstat(release.archiveFile.c_str(), &existing) == 0;
  if (published && !(S_ISREG(existing.st_mode) && sameBytes(archive.path(), release.archiveFile))) {
    throw ReleaseError(release.archiveFile.string() +
                       " already exists with other bytes: " + neverReplaced);
  }
  checkArchiveLimits(archive.path());
  release.manifest =
      manifestForArchive(archive.path(), request.version, architecture, request.storage);
  // manifestForArchive() tolerates missing index digests; a release made here must have them.
  if (!release.manifest.describesArchiveIndex()) {
    throw ReleaseError(
        "the installer's reader cannot find the central directory and the app's "
        "code directory in " +
        release.archiveFile.string());
  }
  release.manifestJson = manifestJson(release.manifest);

  // The installer's own rules, applied to what it will receive: a manifest it would refuse is
  // never published.
  try {
    // Decodes the text just produced instead of checking release.manifest, so a mistake in
    // manifestJson() is caught as well as a bad value.
    InstallerManifest::decode(release.manifestJson).validate(architecture, request.storage);
  } catch (const std::exception& error) {
    throw ReleaseError(std::string("the manifest would be refused by the installer: ") +
                       error.what());
  }

  // Written in full now, so that errors such as a full disk surface before anything is placed.
  PendingFile manifest(release.manifestFile);
  writeWholeFile(manifest.path(), release.manifestJson);
  // Optional because an unsigned release has no statement file, and filled with emplace since
  // PendingFile cannot be copied.
  std::optional<PendingFile> statement;
  if (signing) {
    // Made from the exact manifest text that was written above, with the terms termsForSigner()
    // returned and not the caller's own.
    release.statementContent =
        statementFor(release.manifestJson, release.manifest, signerTerms->terms);
    release.statement = signReleaseStatement(*release.statementContent, *signing->signer);
    // The address follows from the manifest's bytes, so another manifest's statement has another
    // file and is not overwritten.
    release.statementFile = statementFileFor(release.manifestFile, release.manifestJson);
    makeDirectories(release.statementFile.parent_path());
    statement.emplace(release.statementFile);
    writeWholeFile(statement->path(), release.statement);
  }
  // Each file goes into place only after what it refers to: the archive, then the statement
  // (at its own manifest's address, which no installer asks for before the manifest is there),
  // then the manifest. The previous manifest's statement stays where it is, for whoever still
  // holds that manifest.
  if (!published) {
    // When the same bytes were already published this is skipped: the existing file stays and the
    // new copy is deleted with `archive`.
    archive.place(false);
  }
  if (statement) {
    // Replacing is allowed here, unlike for the archive: republishing an unchanged manifest leads
    // to the same address with a newly signed statement.
    statement->place(true);
  }
  // If an earlier rename threw, this line is not reached and the previous manifest stays current.
  manifest.place(true);
  return release;
}

}  // namespace corvane::release_tool
