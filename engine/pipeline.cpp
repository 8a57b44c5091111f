// One installation attempt, from the first progress report to the launched app: a list of steps
// over one per-attempt value, each saying what its failure does to the working area.
#include <cassert>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "download/payload_download.h"
#include "engine/app_identifier.h"
#include "engine/applications_folder/applications_folder.h"
#include "engine/archive/archive.h"
#include "engine/archive/archive_survey.h"
#include "engine/archive/zip_extraction.h"
#include "engine/attempt/attempt.h"
#include "engine/desktop_entry/app_desktop_entry.h"
#include "engine/errno_policy.h"
#include "engine/install_step.h"
#include "engine/installer.h"
#include "engine/launch/launch_desktop.h"
#include "engine/placement/placement.h"
#include "engine/range_update/range_update.h"
#include "engine/removal/removal.h"
#include "engine/removal/remove_leftovers.h"
#include "engine/verification/application_verification.h"
#include "engine/verification/downgrade_check.h"
#include "engine/verification/extra_trust_file.h"
#include "engine/verification/release_statement_verification.h"
#include "engine/working_area/working_area.h"
#include "foundation/cancellation.h"
#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/files/item_kind.h"
#include "platform/files/ownership.h"
#include "platform/locking/installation_lock.h"
#include "platform/log/system_log.h"
#include "platform/paths/temporary_directory.h"
#include "platform/url/session_configuration.h"
#include "platform/url/system_proxy.h"

namespace corvane {
namespace {

bool isAtLeast(const std::optional<KernelRelease>& running, const KernelRelease& minimum) {
  return running && *running >= minimum;
}

std::string describe(const KernelRelease& release) {
  return std::to_string(release.major) + "." + std::to_string(release.minor) + "." +
         std::to_string(release.patch);
}

// The running copies of the app at the attempt's destination, counted on the main thread, whose
// registry of running applications it is.
std::size_t countRunningCopies(const Attempt& attempt) {
  MainThread& main = attempt.mainThread;
  return main.call([&] {
    assert(main.isCurrent());
    return attempt.system.countRunningApplications(desktopAppIdentifier, attempt.destination);
  });
}

// The session configuration of the attempt's requests to `address`'s origin, with the system's
// proxy for it, looked up anew for each attempt.
platform::SessionConfiguration sessionConfiguration(const Attempt& attempt, const Url& address) {
  platform::SessionConfiguration configuration =
      platform::SessionConfiguration::ephemeral(attempt.settings.extraTrustFile);
  platform::ProxyLookup lookup;
  lookup.helper = attempt.settings.proxyLookupPath;
  lookup.cancellation = attempt.cancellation;
  configuration.proxy = platform::systemProxyRoute(address, lookup);
  return configuration;
}

// The kernel and the processor; and nothing is touched while the app runs.
void checkSystem(Attempt& attempt) {
  attempt.progress(InstallerProgress::checking());
  const KernelRelease& minimum = attempt.settings.minimumKernel;
  const std::optional<KernelRelease> kernel = attempt.system.kernelRelease();
  if (!isAtLeast(kernel, minimum)) {
    throwFailure(InstallerFailure::unsupported,
                 "the kernel release is " + (kernel ? describe(*kernel) : std::string("unknown")) +
                     ", at least " + describe(minimum) + " is needed");
  }
  attempt.architecture = MacArchitecture::current(attempt.system.readTranslationFlag);
  if (const std::size_t running = countRunningCopies(attempt); running != 0) {
    throwFailure(InstallerFailure::closeApp,
                 std::to_string(running) + " copies of the app are running");
  }
}

// A new user's home has no applications folder yet; a user's own link there is resolved once,
// and everything after works in the folder it leads to.
void makeApplicationsFolder(Attempt& attempt) {
  attempt.applications = resolveApplicationsFolder(attempt.applications);
  attempt.destination = attempt.applications / appBundleName;
  makeApplicationsFolderIfMissing(attempt.applications);
}

// The installation lock keeps other installers out of the applications folder. Under it, the
// sweep removes what killed runs left behind: their staging directories (while this attempt holds
// the lock, no live attempt owns one) and the working directories no live installer holds. Then
// the attempt's own staging directory.
void lockAndSweep(Attempt& attempt) {
  const std::filesystem::path& applications = attempt.applications;
  platform::LockFileOpening opened = platform::openLockFile(applications, lockFileName);
  if (!opened.file) {
    if (opened.errorNumber == 0) {
      // Refused as it is: a folder that serves no one (open to all, or another user's) is the
      // user's to fix; a lock file that is not what it must be fails.
      throwFailure(opened.atFolder ? InstallerFailure::permissionDenied : InstallerFailure::failed,
                   opened.problem);
    }
    const ErrnoRow row = lockFileFailure(opened.errorNumber, opened.atFolder);
    throwFailure(row.failure, opened.problem + " (" + std::string(row.rule) + ")");
  }
  if (!opened.cleared.empty()) {
    platform::writeFailureLog("lockFileReplaced", opened.cleared + "; the lock file is made again");
  }
  attempt.lock = std::move(opened.file);
  const platform::LockResult locked = platform::lockExclusiveWithoutWaiting(attempt.lock);
  if (locked.heldElsewhere()) {
    throwFailure(InstallerFailure::failed,
                 "another installation holds the lock on " + applications.string());
  }
  if (!locked.taken()) {
    throwFailure(InstallerFailure::failed,
                 "the lock on " + (applications / lockFileName).string() +
                     " cannot be taken: " + describeErrno(locked.errorNumber));
  }
  removeAbandonedStagingDirectories(
      applications, attempt.destination,
      [&](const std::filesystem::path& tree) { removeReplacedApp(tree); });
  removeAbandonedWorkingDirectories(platform::temporaryDirectory());
  attempt.staging.emplace(applications);
}

// The release, on the manifest session: the manifest, then the publisher's signed statement on
// exactly those bytes, unless this build lets the manifest alone decide. A different release
// discards the working area of the previous attempt.
void fetchRelease(Attempt& attempt) {
  requireExtraTrustFile(attempt.settings);
  ManifestSession& session =
      attempt.manifestSession.emplace(sessionConfiguration(attempt, attempt.origin));
  ManifestAnswer answer = session.fetch(attempt.origin, *attempt.architecture,
                                        attempt.settings.storageBaseUrl, attempt.cancellation);
  attempt.statement = requireReleaseStatement(answer, *attempt.architecture, session,
                                              attempt.settings, attempt.cancellation);
  attempt.manifest = std::move(answer.manifest);
  attempt.workingArea.belongTo(*attempt.manifest);
}

// No silent downgrade: a release older than the installed copy is refused before anything is
// downloaded, unless its statement allows it. Without statements the server decides.
void refuseDowngrade(Attempt& attempt) {
  if (attempt.statement) {
    refuseSilentDowngrade(attempt.destination, attempt.manifest->version,
                          attempt.statement->allowDowngrade, attempt.settings);
  }
}

// Why the installed copy cannot serve an update by range; nothing when it can. No installed copy,
// a manifest without the index digests or the archive already in the working area need no word.
std::optional<std::string> rangeUpdateRefusal(Attempt& attempt) {
  try {
    verifyInstalledSignature(attempt.destination, attempt.settings);
  } catch (const InstallerFailureError& failure) {
    return failure.reason();
  }
  return std::nullopt;
}

// An update that fetches only the changed entries by range, when an installed copy is the
// publisher's and the manifest binds the archive's index. Any doubt discards what it did and
// leaves the attempt to the whole download, with one log line saying why.
void updateFromInstalledCopy(Attempt& attempt) {
  const InstallerManifest& manifest = *attempt.manifest;
  if (!manifest.describesArchiveIndex() ||
      platform::itemKindAt(attempt.destination) != platform::ItemKind::directory) {
    return;
  }
  const std::filesystem::path& folder =
      attempt.workingArea.prepareFolder(platform::temporaryDirectory());
  if (platform::itemKindAt(attempt.workingArea.archive()) != platform::ItemKind::nothing) {
    return;  // the whole archive is here already
  }
  if (const auto refusal = rangeUpdateRefusal(attempt)) {
    platform::writeFailureLog("rangeUpdateSkipped", *refusal + "; downloading the whole archive");
    return;
  }
  platform::SessionConfiguration configuration = sessionConfiguration(attempt, manifest.url);
  configuration.downloadConnections = attempt.settings.downloadConnections;
  try {
    const RangeUpdateReport report = stageUpdateByRanges(RangeUpdate{
        manifest, *attempt.architecture, attempt.settings, attempt.system, attempt.destination,
        attempt.staging->path(), folder, configuration,
        attempt.statement ? attempt.statement->revokedSigners : std::vector<std::string>(),
        attempt.progress, attempt.cancellation});
    attempt.stagedApp = report.stagedApp;
    attempt.stagedByRanges = true;
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    platform::writeFailureLog("rangeUpdateDiscarded", describeCause(std::current_exception()) +
                                                          "; downloading the whole archive");
    attempt.staging->empty();
  }
}

// The archive, unless the same release's archive is already in the working area. A downloaded
// archive is hashed as it lands; one found on disk is hashed when it is proven.
void obtainArchive(Attempt& attempt) {
  const std::filesystem::path& folder =
      attempt.workingArea.prepareFolder(platform::temporaryDirectory());
  attempt.archive = attempt.workingArea.archive();
  if (platform::itemKindAt(attempt.archive) == platform::ItemKind::nothing) {
    const InstallerManifest& manifest = *attempt.manifest;
    checkSpace(attempt.system, folder, manifest.sizeBytes);
    checkSpace(attempt.system, attempt.staging->path(), manifest.sizeBytes);
    // The partial download lives in the working folder, under the same lock.
    platform::SessionConfiguration configuration = sessionConfiguration(attempt, manifest.url);
    configuration.temporaryDirectory = folder;
    configuration.downloadConnections = attempt.settings.downloadConnections;
    configuration.parallelDownloadMinimumBytes = attempt.settings.parallelDownloadMinimumBytes;
    attempt.landedDigest = downloadPayload(
        manifest, attempt.archive, configuration, attempt.progress, attempt.cancellation,
        attempt.workingArea.resumeData(), &attempt.firstTryCause);
  }
  checkCancellation(attempt.cancellation);
}

// The archive must be the release's.
void proveArchive(Attempt& attempt) {
  attempt.progress(InstallerProgress::verifying());
  verifyArchive(attempt.archive, *attempt.manifest, attempt.cancellation,
                attempt.landedDigest.get());
  attempt.landedDigest.reset();  // its reader and buffer are no longer needed
}

// The listing tool's account of the archive. A tool that cannot list it says nothing against the
// working area; what it lists is judged by the next step.
void listArchive(Attempt& attempt) {
  attempt.listing = readArchiveListing(attempt.archive, attempt.settings, attempt.cancellation);
}

// The listed totals must keep the limits before anything is expanded.
void checkArchiveLimits(Attempt& attempt) {
  attempt.totals = archiveTotals(attempt.listing);
}

// The archive's expansion into the staging directory, and the proof of the app.
void unpackAndProveApp(Attempt& attempt) {
  const std::filesystem::path& staging = attempt.staging->path();
  const ArchiveTotals& listed = *attempt.totals;
  // Every folder takes a block of its own beside the files' bytes.
  const ArchiveSurvey survey = surveyZipArchive(attempt.archive, listed);
  checkSpace(attempt.system, staging, survey.bytesNeeded(listed));
  extractZipArchive(survey, staging, attempt.cancellation);
  attempt.stagedApp = staging / appBundleName;
  verifyApplication(
      attempt.stagedApp, attempt.manifest->version, *attempt.architecture, attempt.settings,
      attempt.cancellation,
      attempt.statement ? attempt.statement->revokedSigners : std::vector<std::string>());
  checkCancellation(attempt.cancellation);
}

// An exchange with the installed copy, which must be the publisher's, or a rename that never
// replaces.
void placeApp(Attempt& attempt) {
  attempt.progress(InstallerProgress::installing());
  AppPlacement& placement = attempt.placement.emplace(attempt.stagedApp, attempt.destination);
  placement.useFolders(attempt.staging->folder(), attempt.staging->applicationsFolder());
  if (placement.replacingExistingApp()) {
    verifyInstalledCodeIdentity(attempt.destination, attempt.settings);
  }
  // A run as root into another user's applications folder places an app that user owns, so that
  // the user's own runs can replace it.
  if (const auto owner =
          platform::ownershipFor(attempt.staging->applicationsFolder(), attempt.applications)) {
    platform::giveTreeTo(attempt.staging->folder(), std::string(appBundleName), *owner,
                         attempt.stagedApp);
  }
  // From the exchange on, the staging directory may hold the user's previous copy: say so on
  // disk first, so that a run that finds it after a crash keeps it rather than sweeping it.
  if (placement.replacingExistingApp()) {
    attempt.staging->markMayHoldPreviousApp();
  }
  if (const std::size_t running = countRunningCopies(attempt); running != 0) {
    throwFailure(InstallerFailure::closeApp,
                 std::to_string(running) + " copies of the app started during the installation");
  }
  try {
    placement.apply();
  } catch (...) {
    // A rename that could not be made lasting nor undone: the previous copy may be in the
    // staging directory.
    if (placement.applied() && placement.replacingExistingApp()) {
      platform::writeFailureLog("placementNotFlushed",
                                "the previous app is kept in " + attempt.staging->keep().string());
    }
    throw;
  }
}

// Launch the placed app, or put everything back as it was.
void launchOrRollBack(Attempt& attempt) {
  const AppPlacement& placement = *attempt.placement;
  try {
    checkCancellation(attempt.cancellation);
    launchDesktop(attempt.destination,
                  attempt.origin.absoluteString() == attempt.settings.previewOrigin,
                  attempt.mainThread, attempt.system);
  } catch (...) {
    const std::exception_ptr launchError = std::current_exception();
    try {
      placement.rollback();
    } catch (...) {
      // The attempt fails with the rollback's error; the log's cause names the launch's too.
      attempt.launchCause = describeCause(launchError);
      // Either copy may now be inside the staging directory: leave it for the user, and say
      // where it is.
      if (placement.replacingExistingApp()) {
        platform::writeFailureLog("rollbackFailed",
                                  "the previous app could not be put back; it is kept in " +
                                      attempt.staging->keep().string());
      }
      throw;
    }
    std::rethrow_exception(launchError);
  }
}

// The copy under the old name and the replaced copy go; the installation has succeeded whatever
// happens here.
void removeOldCopies(Attempt& attempt) {
  removeLegacyApp(attempt.applications, attempt.settings);
  if (attempt.placement->replacingExistingApp()) {
    try {
      removeReplacedApp(attempt.staging->folder(), std::string(appBundleName), attempt.stagedApp);
    } catch (...) {
      // By design: the new app runs; the old one stays in the staging directory, and the log
      // says where.
      platform::writeSystemLog(
          "Corvane installed successfully; the replaced app could not be removed at " +
          (attempt.staging->keep() / appBundleName).string() + ": " +
          describeCause(std::current_exception()));
    }
  }
}

// The installed app in the desktop's menu; never fails.
void writeDesktopEntry(Attempt& attempt) {
  writeAppDesktopEntry(attempt.destination, attempt.settings.desktopEntryFolder);
}

constexpr OnFailure keep = OnFailure::keepWorkingArea;
constexpr OnFailure discard = OnFailure::discardWorkingArea;
constexpr Needs wholeArchive = Needs::wholeArchive;

// The steps of one attempt, in order. A step whose failure shows the working area wrong discards
// it; every other failure leaves it for Retry.
constexpr InstallStep steps[] = {
    {"checkSystem", checkSystem, keep},
    {"makeApplicationsFolder", makeApplicationsFolder, keep},
    {"lockAndSweep", lockAndSweep, keep},
    {"fetchRelease", fetchRelease, keep},
    {"refuseDowngrade", refuseDowngrade, keep},
    {"updateFromInstalledCopy", updateFromInstalledCopy, keep},
    {"obtainArchive", obtainArchive, keep, wholeArchive},
    {"proveArchive", proveArchive, discard, wholeArchive},
    {"listArchive", listArchive, keep, wholeArchive},
    {"checkArchiveLimits", checkArchiveLimits, discard, wholeArchive},
    {"unpackAndProveApp", unpackAndProveApp, keep, wholeArchive},
    {"placeApp", placeApp, keep},
    {"launchOrRollBack", launchOrRollBack, keep},
    {"removeOldCopies", removeOldCopies, keep},
    {"writeDesktopEntry", writeDesktopEntry, keep},
};

}  // namespace

std::span<const InstallStep> installSteps() {
  return steps;
}

void MacInstaller::performInstall(Attempt& attempt) {
  for (const InstallStep& step : installSteps()) {
    runInstallStep(step, attempt);
  }
}

}  // namespace corvane
