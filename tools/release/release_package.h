// Publishing one release of the desktop app into a release tree: the signed "Corvane.app" is
// checked, packed into the family's ZIP, and described by the manifest the origin returns.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/archive/archive_summary.h"
#include "foundation/architecture.h"
#include "platform/codesign/code_signature.h"
#include "release/manifest.h"
#include "release/release_statement.h"
#include "tools/codesign/signer.h"
#include "tools/release/statement_signing.h"

namespace corvane::release_tool {

// A release that cannot be published; the text says why, for the person publishing it.
class ReleaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PackageRequest {
  std::filesystem::path app;   // a folder named "Corvane.app"
  std::string version;         // three dot-separated numbers; both version keys must equal it
  std::string arch;            // "arm64" or "x64"
  std::string storage;         // https origin the archive will be served from
  std::filesystem::path out;   // the release tree's root; created when missing
  std::string anchorPem;       // the code-signing root the app's signature must chain to
  std::string teamIdentifier;  // the team the app's signing certificate must name
  // A version older than the tree's current one for the family is refused unless this is set;
  // its statement then allows the downgrade.
  bool allowDowngrade = false;
};

// The release statement written beside the manifest: the release-statement leaf that signs it
// and its terms.
struct StatementSigning {
  std::shared_ptr<const codesign::SigningIdentity> signer;
  StatementTerms terms;
};

struct PublishedRelease {
  InstallerManifest manifest;
  std::string manifestJson;            // exactly the bytes served at the manifest endpoint
  std::filesystem::path manifestFile;  // inside the tree
  std::filesystem::path archiveFile;   // inside the tree
  // When a statement was written: its DER bytes, its file and what it says.
  std::string statement;
  std::filesystem::path statementFile;
  std::optional<ReleaseStatement> statementContent;
  std::vector<std::string> warnings;  // for the publisher, not refusals
};

// Checks the request, the app and the statement leaf, then writes the archive, the statement and
// (only after them)
// the manifest, each under a temporary name first, so the tree never serves a partial file or a
// manifest whose archive or statement is missing. An archive already published for that version
// and family is never overwritten. Refused before anything is written: an app signed by a leaf
// the tree's statements revoke, a version older than the tree's current one for the family
// (unless allowDowngrade), a statement leaf whose chain does not end at the anchor or is not valid
// now. A statement leaf that expires before the statement would shortens the statement, and
// `warnings` says so. Throws ReleaseError.
// With `statement`, the statement is written at the manifest's digest (statementFileFor());
// without, none is (for an origin that serves the manifest alone).
PublishedRelease packageRelease(const PackageRequest& request,
                                const std::optional<StatementSigning>& statement = std::nullopt);

// The pieces of packageRelease(), for callers that already checked their input.

// Writes `content` to `path` under a temporary name, then renames it over whatever is there.
void replaceFile(const std::filesystem::path& path, const std::string& content);

// Refuses an app that is not a real "Corvane.app" folder of the desktop app with both version keys
// equal to `version`.
void checkAppBundle(const std::filesystem::path& app, const std::string& version);
// Refuses an app whose executable is not built for exactly `architecture`, as the installer does.
void checkAppArchitecture(const std::filesystem::path& app, MacArchitecture architecture);
// Refuses an app whose code signature is not valid under the anchor and team; what the valid
// signature says otherwise.
platform::CodeSignatureSummary checkAppSignature(const std::filesystem::path& app,
                                                 const std::string& anchorPem,
                                                 const std::string& teamIdentifier);
// Packs the app's folder into a new ZIP at `archive` (absent before): "Corvane.app" at the top
// level, symbolic links stored as links, modes kept.
void writeAppArchive(const std::filesystem::path& app, const std::filesystem::path& archive);
// Refuses an archive that the installer's listing would refuse: more entries or more expanded
// bytes than the installer accepts, or none. The message names each limit and by how much.
void checkArchiveLimits(const std::filesystem::path& archive);
// What checkArchiveLimits() says about listed totals; nothing when they are within the limits.
std::optional<std::string> archiveLimitsExceeded(const ArchiveTotals& totals);
// What binds an archive's index to its manifest: the SHA-256 of its bytes from the central
// directory's start to its end (the end records and the comment included) and that of the app's
// code directory in it. Nothing when the installer's reader refuses the archive or finds no code
// directory in it (an update then takes the whole archive); ReleaseError when it cannot be read.
struct ArchiveIndexDigests {
  std::string centralDirectory;
  std::string codeDirectory;
};
std::optional<ArchiveIndexDigests> archiveIndexDigests(const std::filesystem::path& archive);
// The manifest of an archive already written: its seven keys and, when the archive has them,
// the index digests.
InstallerManifest manifestForArchive(const std::filesystem::path& archive,
                                     const std::string& version, MacArchitecture architecture,
                                     const std::string& storage);
// The JSON text served for a manifest: one object with the seven keys in their usual order, then
// the index digests it has.
std::string manifestJson(const InstallerManifest& manifest);

}  // namespace corvane::release_tool
