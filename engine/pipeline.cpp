// One installation attempt, from the first progress report to the launched app, and the boundary
// that maps two file-system failures.
#include <filesystem>
#include <memory>
#include <system_error>

#include "download/transfer.h"
#include "engine/boundary_mapping.h"
#include "engine/installer.h"
#include "engine/placement/placement.h"
#include "foundation/cancellation.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/files/remove_tree.h"
#include "platform/locking/installation_lock.h"
#include "platform/log/system_log.h"
#include "platform/paths/temporary_directory.h"
#include "platform/url/url_session.h"

namespace corvane {
namespace {

constexpr std::int64_t manifestBodyLimit = 16384;

// The per-attempt staging directory in the applications folder. It goes with the attempt unless
// it may hold the user's previous app.
class StagingDirectory {
 public:
  explicit StagingDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  StagingDirectory(const StagingDirectory&) = delete;
  StagingDirectory& operator=(const StagingDirectory&) = delete;
  ~StagingDirectory() {
    if (!keep_) {
      // Failures are ignored: the attempt's outcome is already decided.
      platform::removeTree(path_);
    }
  }
  const std::filesystem::path& path() const { return path_; }
  void keep() { keep_ = true; }
  void keepIf(bool condition) { keep_ = condition; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

// The manifest request's session: invalidated, with its tasks cancelled, on every way out.
class ManifestSession {
 public:
  explicit ManifestSession(std::unique_ptr<platform::UrlSession> session)
      : session_(std::move(session)) {}
  ManifestSession(const ManifestSession&) = delete;
  ManifestSession& operator=(const ManifestSession&) = delete;
  ~ManifestSession() { session_->invalidateAndCancel(); }
  platform::UrlSession& get() { return *session_; }

 private:
  std::unique_ptr<platform::UrlSession> session_;
};

bool isAtLeast(const std::optional<KernelRelease>& running, const KernelRelease& minimum) {
  return running && *running >= minimum;
}

}  // namespace

void MacInstaller::install(const ProgressCallback& progress, std::stop_token cancellation) {
  try {
    performInstall(progress, std::move(cancellation));
  } catch (...) {
    rethrowAtEngineBoundary(std::current_exception());
  }
}

void MacInstaller::performInstall(const ProgressCallback& progress, std::stop_token cancellation) {
  const auto& settings = environment_.settings;
  const auto& system = environment_.system;

  // 1-3: the system and the processor.
  progress(InstallerProgress::checking());
  if (!isAtLeast(system.kernelRelease(), settings.minimumKernel)) {
    throwFailure(InstallerFailure::unsupported);
  }
  const MacArchitecture architecture = MacArchitecture::current(system.readTranslationFlag);

  // 4: nothing is touched while the app runs.
  auto countRunningCopies = [&] {
    return environment_.mainThread->call([&] {
      return system.countRunningApplications(appIdentifier, applications_ / "Corvane.app");
    });
  };
  if (countRunningCopies() != 0) {
    throwFailure(InstallerFailure::closeApp);
  }

  // 5-6: the installation lock; closing the descriptor, the last exit action, releases it.
  const platform::UniqueFd lock = platform::openFolderForLocking(applications_);
  if (!lock) {
    throwFailure(InstallerFailure::permissionDenied);
  }
  if (!platform::tryLockExclusive(lock)) {
    throwFailure(InstallerFailure::failed);
  }

  // 7: the staging directory, on the destination's volume.
  StagingDirectory staging(makePrivateDirectory(applications_));

  // 8: the manifest session, whose delegate refuses every redirect.
  const platform::SessionConfiguration configuration =
      platform::SessionConfiguration::ephemeral(settings.extraTrustFile);
  ManifestSession manifestSession(std::make_unique<platform::UrlSession>(
      configuration, std::make_shared<DownloadSessionTransfer>(origin_, applications_,
                                                               manifestBodyLimit, false, nullptr)));

  // 9-10: the release; a different one discards the working area of the previous attempt. A
  // cancellation ends the request at once, with the URL-loading error of a cancelled transfer.
  const InstallerManifest manifest = [&] {
    const std::stop_callback cancelRequest(cancellation,
                                           [&] { manifestSession.get().cancelAllTasks(); });
    return readManifest(architecture, manifestSession.get());
  }();
  if (!previousManifest_ || *previousManifest_ != manifest) {
    cleanup();
    previousManifest_ = manifest;
  }

  // 11-13: the archive, unless the same release's archive is already on disk.
  if (!workingDirectory_) {
    workingDirectory_ = makePrivateDirectory(platform::temporaryDirectory());
  }
  const std::filesystem::path archive = *workingDirectory_ / "Corvane.zip";
  std::error_code existsError;
  if (!std::filesystem::exists(archive, existsError)) {
    checkSpace(*workingDirectory_, manifest.sizeBytes);
    checkSpace(staging.path(), manifest.sizeBytes);
    downloadPayload(manifest, archive, configuration, progress, cancellation);
  }
  checkCancellation(cancellation);

  // 15-20: prove the archive, expand it, prove the app.
  progress(InstallerProgress::verifying());
  try {
    verifyArchive(archive, manifest, cancellation);
  } catch (const CancellationError&) {
    throw;  // a cancelled check proved nothing wrong with the archive
  } catch (...) {
    cleanup();
    throw;
  }
  const std::optional<std::int64_t> expandedBytes = inspectArchive(archive);
  if (!expandedBytes) {
    cleanup();
    throwFailure(InstallerFailure::failed);
  }
  checkSpace(staging.path(), *expandedBytes);
  extractArchive(archive, staging.path());
  const std::filesystem::path stagedApp = staging.path() / "Corvane.app";
  verifyApplication(stagedApp, manifest.version, architecture);
  checkCancellation(cancellation);

  // 22-27: place the app.
  progress(InstallerProgress::installing());
  const std::filesystem::path destination = applications_ / "Corvane.app";
  const AppPlacement placement(stagedApp, destination);
  if (placement.replacingExistingApp()) {
    verifyCodeIdentity(destination);
  }
  if (countRunningCopies() != 0) {
    throwFailure(InstallerFailure::closeApp);
  }
  placement.apply();

  // 28: launch it, or put everything back as it was.
  try {
    checkCancellation(cancellation);
    launchDesktop(destination, origin_.absoluteString() == settings.previewOrigin);
  } catch (...) {
    const std::exception_ptr launchError = std::current_exception();
    try {
      placement.rollback();
    } catch (...) {
      // Either copy may now be inside the staging directory: leave it for the user.
      staging.keepIf(placement.replacingExistingApp());
      throw;
    }
    std::rethrow_exception(launchError);
  }

  // 29-30: remove the old copies; the installation has succeeded whatever happens here.
  removeLegacyApp(applications_);
  if (placement.replacingExistingApp()) {
    try {
      removeReplacedApp(stagedApp);
    } catch (...) {
      // By design: the new app runs; the old one stays in the staging directory, and the log
      // says where.
      staging.keep();
      platform::writeSystemLog(
          "Corvane installed successfully; the replaced app could not be removed at " +
          stagedApp.string());
    }
  }
}

}  // namespace corvane
