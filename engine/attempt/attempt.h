// One installation attempt's value: what the attempt is given, what its steps learn, and what it
// holds. The steps of an attempt (engine/pipeline.cpp) read and fill it in order; none of them
// reaches into the installer.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/archive/archive_summary.h"
#include "engine/attempt/staging_directory.h"
#include "engine/placement/placement.h"
#include "engine/working_area/working_area.h"
#include "foundation/architecture.h"
#include "foundation/main_thread.h"
#include "foundation/progress.h"
#include "foundation/settings.h"
#include "foundation/url.h"
#include "platform/files/unique_fd.h"
#include "platform/system_services.h"
#include "platform/url/download_digest.h"
#include "release/manifest.h"
#include "release/manifest_session.h"
#include "release/release_statement.h"

namespace corvane {

struct InstallerEnvironment;

// The attempt owns what it holds and releases it on every way out, once its outcome is logged, in
// the reverse order of the fields below: the landed digest, then the manifest session
// (invalidated, its tasks cancelled), then the staging directory (removed unless kept), and the
// installation lock last.
struct Attempt {
  // `from` is the installer's origin, `area` its working area.
  Attempt(const Url& from, const InstallerEnvironment& environment, WorkingArea& area,
          const ProgressCallback& report, std::stop_token stop);
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  // ---- Given ----
  const Url& origin;
  const Settings& settings;
  const platform::SystemServices& system;
  MainThread& mainThread;
  WorkingArea& workingArea;  // the installer's: it outlives the attempt
  const ProgressCallback& progress;
  const std::stop_token cancellation;
  // The applications folder as the settings name it, until the folder's step resolves the user's
  // own link there once; from then on, the folder it leads to.
  std::filesystem::path applications;
  std::filesystem::path destination;  // the installed app's place in `applications`

  // ---- Learnt and held, in the order the steps fill them in ----
  std::optional<MacArchitecture> architecture;
  // Keeps other installers out of the applications folder; closing it releases the lock.
  platform::UniqueFd lock;
  std::optional<StagingDirectory> staging;
  std::optional<ManifestSession> manifestSession;
  std::optional<InstallerManifest> manifest;
  // The publisher's signed word on the manifest; none when the build does not demand one.
  std::optional<ReleaseStatement> statement;
  // The app was staged from the installed copy and the entries fetched by range: the whole
  // archive is neither downloaded nor unpacked.
  bool stagedByRanges = false;
  std::filesystem::path archive;
  // The archive's digest as the download landed it; null for an archive found on disk.
  std::shared_ptr<platform::DownloadDigest> landedDigest;
  // What the listing tool printed of the archive, and the totals it declares within the limits.
  std::string listing;
  std::optional<ArchiveTotals> totals;
  std::filesystem::path stagedApp;
  std::optional<AppPlacement> placement;
  // Why the download's first try failed, when its last try failed too: the log's cause names
  // both when they differ.
  std::string firstTryCause;
  // Why the launch failed, once a rollback after it failed too: the log's cause names both.
  std::optional<std::string> launchCause;
};

}  // namespace corvane
