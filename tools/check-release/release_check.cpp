/*
 * Runs one release check from start to finish: the manifest and its statement are fetched and
 * judged first, then the archive is downloaded, verified and unpacked, and its app is checked. The
 * order matters because each step feeds later ones: the manifest goes into the download, the
 * archive check and the app check, and the statement supplies the revoked signers. A refusal is an
 * exception that skips the remaining steps, while the results of steps that hold go to the report
 * callback.
 */
#include "tools/check-release/release_check.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include "download/payload_download.h"
#include "engine/archive/archive.h"
#include "engine/archive/zip_extraction.h"
#include "engine/verification/application_verification.h"
#include "engine/verification/release_statement_verification.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/codesign/code_signature.h"
#include "platform/files/remove_tree.h"
#include "platform/paths/temporary_directory.h"
#include "platform/system/private_directory.h"
#include "platform/system/random_uuid.h"
#include "platform/url/session_configuration.h"
#include "release/manifest_session.h"
#include "release/statement_check.h"

namespace corvane::check_release {
namespace {

// A private folder removed with everything in it when the check ends.
class ScratchFolder {
 public:
  ScratchFolder()
      : path_(platform::createPrivateDirectory(platform::temporaryDirectory(),
                                               ".corvane-check-" + platform::randomUuid())) {}
  // A copy would hold the same path, and whichever object died first would remove the folder under
  // the other.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() {
    // An exception leaving a destructor would end the program, so a failed removal is swallowed
    // here.
    try {
      platform::removeTree(path_);
    } catch (const FileSystemError&) {
      // A scratch folder that will not go stays in the temporary folder; the check's verdict
      // stands.
    }
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

InstallerManifest checkPublishedRelease(const CheckRequest& request, const StepReport& report) {
  const Settings& settings = request.settings;
  // A default-constructed token has no stop source behind it, so the steps that take it are never
  // asked to stop.
  const std::stop_token never;
  // Declared ahead of the download's objects, so it is destroyed after them.
  const ScratchFolder scratch;
  const auto configuration = platform::SessionConfiguration::ephemeral(settings.extraTrustFile);

  // Both outlive the session's block below, because later steps still read them.
  std::optional<ManifestAnswer> fetched;
  std::optional<ReleaseStatement> statement;
  {
    ManifestSession session(configuration);
    fetched = session.fetch(request.origin, request.architecture, settings.storageBaseUrl, never);
    report("manifest: version " + fetched->manifest.version + " for " +
           std::string(request.architecture.rawValue()) + ", " +
           fetched->manifest.url.absoluteString() + " (" +
           std::to_string(fetched->manifest.sizeBytes) + " bytes, SHA-256 " +
           fetched->manifest.sha256 + ")");
    if (!request.expectedVersion.empty() && fetched->manifest.version != request.expectedVersion) {
      // Before anything else is fetched: an origin still serving the last release is the usual
      // cause (an upload that has not happened, or a cache).
      throwFailure(InstallerFailure::failed,
                   "the origin serves version " + fetched->manifest.version + ", not " +
                       request.expectedVersion + " (--expect-version): is the release published?");
    }
    statement = requireReleaseStatement(*fetched, request.architecture, session, settings, never);
  }
  // A reference into `fetched`, which surely holds a value here; the return copies the manifest
  // out before `fetched` is destroyed.
  const InstallerManifest& manifest = fetched->manifest;
  if (statement) {
    report("statement: over the manifest's bytes, issued " + formatUtcTime(statement->issued) +
           ", expires " + formatUtcTime(statement->expires) + ", " +
           std::to_string(statement->revokedSigners.size()) + " revoked signers" +
           (statement->allowDowngrade ? ", downgrade allowed" : ""));
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // A warning is only reported: the check goes on and can still succeed.
    if (const auto warning = statementExpiryWarning(*statement, now)) {
      report("warning: " + *warning);
    }
  }

  const std::filesystem::path archive = scratch.path() / "Corvane.zip";
  platform::SessionConfiguration downloading = configuration;
  downloading.temporaryDirectory = scratch.path();
  // Starts null, as a fresh scratch folder has no earlier download to resume.
  std::shared_ptr<platform::ResumeData> resumeData;
  const auto landed = downloadPayload(
      manifest, archive, downloading, [](const InstallerProgress&) {}, never, resumeData);
  verifyArchive(archive, manifest, never, landed.get());
  report("archive: " + std::to_string(manifest.sizeBytes) + " bytes, the manifest's SHA-256");

  // The totals listed here are handed to the extraction, so the inspection has to come first.
  const ArchiveTotals listed = inspectArchive(archive, settings);
  const std::filesystem::path unpacked = scratch.path() / "unpacked";
  std::filesystem::create_directory(unpacked);
  extractZipArchive(archive, unpacked, listed, never);
  const std::filesystem::path app = unpacked / "Corvane.app";
  // The version asked of the app is the manifest's, since expectedVersion may be empty. Without a
  // statement the list of revoked signers is empty.
  verifyApplication(app, manifest.version, request.architecture, settings, never,
                    statement ? statement->revokedSigners : std::vector<std::string>());
  report("app: Corvane.app " + manifest.version + " for " +
         std::string(request.architecture.rawValue()) + ", signed for team " +
         settings.teamIdentifier + " under the anchor " +
         platform::certificateSubject(settings.codeSigningAnchorPem));
  return manifest;
}

}  // namespace corvane::check_release
