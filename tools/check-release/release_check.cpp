#include "tools/check-release/release_check.h"

#include <memory>
#include <optional>
#include <stop_token>

#include "download/payload_download.h"
#include "engine/archive/archive.h"
#include "engine/verification/application_verification.h"
#include "foundation/failure.h"
#include "platform/codesign/code_signature.h"
#include "platform/files/remove_tree.h"
#include "platform/paths/temporary_directory.h"
#include "platform/system/private_directory.h"
#include "platform/system/random_uuid.h"
#include "platform/url/session_configuration.h"
#include "release/manifest_session.h"

namespace corvane::check_release {
namespace {

// A private folder removed with everything in it when the check ends.
class ScratchFolder {
 public:
  ScratchFolder()
      : path_(platform::createPrivateDirectory(platform::temporaryDirectory(),
                                               ".corvane-check-" + platform::randomUuid())) {}
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() { platform::removeTree(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

InstallerManifest checkPublishedRelease(const CheckRequest& request, const StepReport& report) {
  const Settings& settings = request.settings;
  const std::stop_token never;
  const ScratchFolder scratch;
  const auto configuration = platform::SessionConfiguration::ephemeral(settings.extraTrustFile);

  std::optional<InstallerManifest> fetched;
  {
    ManifestSession session(configuration);
    fetched = session.fetch(request.origin, request.architecture, settings.storageBaseUrl, never);
  }
  const InstallerManifest& manifest = *fetched;
  report("manifest: version " + manifest.version + " for " +
         std::string(request.architecture.rawValue()) + ", " + manifest.url.absoluteString() +
         " (" + std::to_string(manifest.sizeBytes) + " bytes, SHA-256 " + manifest.sha256 + ")");

  const std::filesystem::path archive = scratch.path() / "Corvane.zip";
  platform::SessionConfiguration downloading = configuration;
  downloading.temporaryDirectory = scratch.path();
  std::shared_ptr<platform::ResumeData> resumeData;
  const auto landed = downloadPayload(
      manifest, archive, downloading, [](const InstallerProgress&) {}, never, resumeData);
  verifyArchive(archive, manifest, never, landed.get());
  report("archive: " + std::to_string(manifest.sizeBytes) + " bytes, the manifest's SHA-256");

  const std::optional<ArchiveTotals> listed = inspectArchive(archive, settings);
  if (!listed) {
    throwFailure(InstallerFailure::failed,
                 "the archive's listing has no usable totals or exceeds the limits");
  }
  const std::filesystem::path unpacked = scratch.path() / "unpacked";
  std::filesystem::create_directory(unpacked);
  extractArchive(archive, unpacked, *listed, never);
  const std::filesystem::path app = unpacked / "Corvane.app";
  verifyApplication(app, manifest.version, request.architecture, settings);
  report("app: Corvane.app " + manifest.version + " for " +
         std::string(request.architecture.rawValue()) + ", signed for team " +
         settings.teamIdentifier + " under the anchor " +
         platform::certificateSubject(settings.codeSigningAnchorPem));
  return manifest;
}

}  // namespace corvane::check_release
