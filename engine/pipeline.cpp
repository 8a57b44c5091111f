// One installation attempt, from the first progress report to the launched app, and the boundary
// through which its errors leave the engine.
#include <cassert>
#include <filesystem>
#include <memory>
#include <system_error>

#include "download/payload_download.h"
#include "download/transfer.h"
#include "engine/archive/archive.h"
#include "engine/boundary_mapping.h"
#include "engine/installer.h"
#include "engine/launch/launch_desktop.h"
#include "engine/placement/placement.h"
#include "engine/removal/removal.h"
#include "engine/removal/remove_leftovers.h"
#include "engine/verification/application_verification.h"
#include "engine/working_area/working_area.h"
#include "foundation/cancellation.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/locking/installation_lock.h"
#include "platform/log/system_log.h"
#include "platform/paths/temporary_directory.h"
#include "platform/url/url_loading_error.h"
#include "platform/url/url_session.h"
#include "release/manifest_request.h"

namespace corvane {
namespace {

constexpr std::int64_t manifestBodyLimit = 16384;

// The per-attempt staging directory in the applications folder. It goes with the attempt unless
// it may hold the user's previous app; an app unpacked with read-only folders goes too, through
// the permission repair of a replaced app's removal.
class StagingDirectory {
 public:
  StagingDirectory(std::filesystem::path path, const Settings& settings)
      : path_(std::move(path)), settings_(settings) {}
  StagingDirectory(const StagingDirectory&) = delete;
  StagingDirectory& operator=(const StagingDirectory&) = delete;
  ~StagingDirectory() {
    if (!keep_) {
      try {
        removeReplacedApp(path_, settings_);
      } catch (...) {
        // By design: the attempt's outcome is already decided, and a later run's sweep of
        // abandoned staging directories tries again.
      }
    }
  }
  const std::filesystem::path& path() const { return path_; }
  void keep() { keep_ = true; }
  void keepIf(bool condition) { keep_ = condition; }

 private:
  std::filesystem::path path_;
  const Settings& settings_;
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

std::string describe(const KernelRelease& release) {
  return std::to_string(release.major) + "." + std::to_string(release.minor) + "." +
         std::to_string(release.patch);
}

// The manifest request, with a cancellation ending it at once. The URL-loading layer reports a
// cancelled request as its own error; the pipeline has one shape for cancellation.
InstallerManifest requestManifest(const Url& origin, MacArchitecture architecture,
                                  platform::UrlSession& session, std::string_view storageBaseUrl,
                                  const std::stop_token& cancellation) {
  const std::stop_callback cancelRequest(cancellation, [&] { session.cancelAllTasks(); });
  try {
    return readManifest(origin, architecture, session, storageBaseUrl);
  } catch (const platform::UrlLoadingError& error) {
    if (error.urlCode() == platform::UrlErrorCode::cancelled) {
      throw CancellationError();
    }
    throw;
  }
}

}  // namespace

void MacInstaller::install(const ProgressCallback& progress, std::stop_token cancellation) {
  assertOnActor();
  try {
    try {
      performInstall(progress, std::move(cancellation));
    } catch (...) {
      rethrowAtEngineBoundary(std::current_exception());
    }
  } catch (const CancellationError&) {
    throw;  // the user asked for it: nothing to tell support
  } catch (...) {
    // Every other failed attempt leaves one line saying what refused and why.
    const std::exception_ptr error = std::current_exception();
    platform::writeFailureLog(failureKeyOf(error), describeCause(error));
    throw;
  }
}

void MacInstaller::performInstall(const ProgressCallback& progress, std::stop_token cancellation) {
  const auto& settings = environment_.settings;
  const auto& system = environment_.system;

  // The system and the processor.
  progress(InstallerProgress::checking());
  const std::optional<KernelRelease> kernel = system.kernelRelease();
  if (!isAtLeast(kernel, settings.minimumKernel)) {
    throwFailure(InstallerFailure::unsupported,
                 "the kernel release is " + (kernel ? describe(*kernel) : std::string("unknown")) +
                     ", at least " + describe(settings.minimumKernel) + " is needed");
  }
  const MacArchitecture architecture = MacArchitecture::current(system.readTranslationFlag);

  // Nothing is touched while the app runs.
  auto countRunningCopies = [&] {
    MainThread& main = *environment_.mainThread;
    return main.call([&] {
      assert(main.isCurrent());  // the registry of running applications is the main thread's
      return system.countRunningApplications(appIdentifier, applications_ / "Corvane.app");
    });
  };
  if (const std::size_t running = countRunningCopies(); running != 0) {
    throwFailure(InstallerFailure::closeApp,
                 std::to_string(running) + " copies of the app are running");
  }

  // The installation lock keeps other installers out of the applications folder; closing the
  // descriptor, the last thing to go, releases it.
  const platform::UniqueFd lock = platform::openFolderForLocking(applications_);
  if (!lock) {
    throwFailure(InstallerFailure::permissionDenied,
                 "the applications folder " + applications_.string() + " cannot be opened");
  }
  if (!platform::tryLockExclusive(lock)) {
    throwFailure(InstallerFailure::failed,
                 "another installation holds the lock on " + applications_.string());
  }

  // What killed runs left behind: their staging directories (while this attempt holds the lock,
  // no live attempt owns one) and the working directories no live installer holds.
  const std::filesystem::path destination = applications_ / "Corvane.app";
  removeAbandonedStagingDirectories(
      applications_, destination,
      [&](const std::filesystem::path& tree) { removeReplacedApp(tree, settings); });
  removeAbandonedWorkingDirectories(platform::temporaryDirectory());

  // The staging directory, on the destination's volume so that placement is one rename.
  StagingDirectory staging(makePrivateDirectory(applications_), settings);

  // The release. The manifest session's delegate refuses every redirect. A different release
  // discards the working area of the previous attempt.
  const platform::SessionConfiguration configuration =
      platform::SessionConfiguration::ephemeral(settings.extraTrustFile);
  ManifestSession manifestSession(std::make_unique<platform::UrlSession>(
      configuration, std::make_shared<DownloadSessionTransfer>(origin_, std::nullopt,
                                                               manifestBodyLimit, false, nullptr)));
  const InstallerManifest manifest = requestManifest(origin_, architecture, manifestSession.get(),
                                                     settings.storageBaseUrl, cancellation);
  if (!previousManifest_ || *previousManifest_ != manifest) {
    cleanup();
    previousManifest_ = manifest;
  }

  // The archive, unless the same release's archive is already on disk. A downloaded archive is
  // hashed as it lands; one found on disk is hashed when it is proven. A working directory that
  // went since the last attempt is made again; the partial download it held went with it.
  std::error_code statusError;
  if (workingDirectory_ && !std::filesystem::is_directory(*workingDirectory_, statusError)) {
    workingDirectoryLock_.reset();
    workingDirectory_.reset();
    resumeData_.reset();
  }
  if (!workingDirectory_) {
    platform::LockedDirectory made = makeWorkingDirectory(platform::temporaryDirectory());
    workingDirectory_ = made.path();
    workingDirectoryLock_ = std::move(made);
  }
  const std::filesystem::path archive = *workingDirectory_ / "Corvane.zip";
  std::error_code existsError;
  std::shared_ptr<platform::DownloadDigest> landedDigest;
  if (!std::filesystem::exists(archive, existsError)) {
    checkSpace(system, *workingDirectory_, manifest.sizeBytes);
    checkSpace(system, staging.path(), manifest.sizeBytes);
    // The partial download lives in the working directory, under the same lock.
    platform::SessionConfiguration downloadConfiguration = configuration;
    downloadConfiguration.temporaryDirectory = *workingDirectory_;
    downloadConfiguration.downloadConnections = settings.downloadConnections;
    downloadConfiguration.parallelDownloadMinimumBytes = settings.parallelDownloadMinimumBytes;
    landedDigest = downloadPayload(manifest, archive, downloadConfiguration, progress, cancellation,
                                   resumeData_);
  }
  checkCancellation(cancellation);

  // Prove the archive, expand it, prove the app. An archive that is not the release's is
  // discarded with the working area, so that the next attempt downloads it again.
  progress(InstallerProgress::verifying());
  try {
    verifyArchive(archive, manifest, cancellation, landedDigest.get());
    landedDigest.reset();  // its reader and buffer are no longer needed
  } catch (const CancellationError&) {
    throw;  // a cancelled check proved nothing wrong with the archive
  } catch (...) {
    cleanup();
    throw;
  }
  const std::optional<ArchiveTotals> listed = inspectArchive(archive, settings);
  if (!listed) {
    cleanup();
    throwFailure(InstallerFailure::failed,
                 "the archive's listing has no usable totals or exceeds the limits");
  }
  checkSpace(system, staging.path(), listed->bytes);
  extractArchive(archive, staging.path(), *listed, cancellation);
  const std::filesystem::path stagedApp = staging.path() / "Corvane.app";
  verifyApplication(stagedApp, manifest.version, architecture, settings);
  checkCancellation(cancellation);

  // Place the app: an exchange with the installed copy, which must be the publisher's, or a
  // rename that never replaces.
  progress(InstallerProgress::installing());
  const AppPlacement placement(stagedApp, destination);
  if (placement.replacingExistingApp()) {
    verifyCodeIdentity(destination, settings);
  }
  if (const std::size_t running = countRunningCopies(); running != 0) {
    throwFailure(InstallerFailure::closeApp,
                 std::to_string(running) + " copies of the app started during the installation");
  }
  placement.apply();

  // Launch it, or put everything back as it was.
  try {
    checkCancellation(cancellation);
    launchDesktop(destination, origin_.absoluteString() == settings.previewOrigin,
                  *environment_.mainThread, system);
  } catch (...) {
    const std::exception_ptr launchError = std::current_exception();
    try {
      placement.rollback();
    } catch (...) {
      // Either copy may now be inside the staging directory: leave it for the user, and say
      // where it is.
      staging.keepIf(placement.replacingExistingApp());
      if (placement.replacingExistingApp()) {
        platform::writeFailureLog(
            "rollbackFailed",
            "the previous app could not be put back; it is kept in " + staging.path().string());
      }
      throw;
    }
    std::rethrow_exception(launchError);
  }

  // Remove the old copies; the installation has succeeded whatever happens here.
  removeLegacyApp(applications_, settings);
  if (placement.replacingExistingApp()) {
    try {
      removeReplacedApp(stagedApp, settings);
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
