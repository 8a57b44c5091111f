// The working area that one attempt leaves for the next, the private directories attempts work
// in, and the free-space check before each stage that fills a volume.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/locking/locked_directory.h"
#include "platform/system_services.h"
#include "platform/url/resume_data.h"
#include "release/manifest.h"

namespace corvane {

// What survives a failed attempt for the next one (Retry): a locked private folder in the
// temporary directory holding the archive and the partial download, the resume data of the last
// interrupted try, and the manifest of the release they belong to. Its rules:
// - it is discarded as a whole when the release changes, when the archive proves not to be the
//   release's, and on cleanup;
// - a folder that went since the last attempt is made again, and the partial download and resume
//   data it held are forgotten;
// - otherwise it is kept, and the next attempt continues from it.
// It lives on the installer's actor and is used there only.
class WorkingArea {
 public:
  WorkingArea() = default;
  WorkingArea(const WorkingArea&) = delete;
  WorkingArea& operator=(const WorkingArea&) = delete;
  ~WorkingArea() = default;  // the folder stays on disk; its lock is released

  // Removes the folder and forgets it, the manifest and the resume data; never fails. The folder
  // is removed without following links inside it; a removal that fails leaves the folder on disk,
  // forgotten, and nothing of it is used again.
  void discard();
  // Keeps the area when it belongs to `manifest`'s release; otherwise discards it and from now on
  // belongs to that release.
  void belongTo(const InstallerManifest& manifest);
  // The folder, made in `parent` when there is none or it went since the last attempt.
  const std::filesystem::path& prepareFolder(const std::filesystem::path& parent);
  // Where the archive lies in the folder; only after prepareFolder().
  std::filesystem::path archive() const;

  // The resume data a download try starts from and leaves for the next one.
  std::shared_ptr<platform::ResumeData>& resumeData() { return resumeData_; }
  const std::optional<std::filesystem::path>& folder() const { return folder_; }
  const std::optional<InstallerManifest>& manifest() const { return manifest_; }

 private:
  friend struct MacInstallerTestAccess;  // tests read and seed the area

  std::optional<std::filesystem::path> folder_;
  // Holds the lock on `folder_` from its creation until it is discarded, so that no other
  // installer takes it for a killed run's leftover.
  std::optional<platform::LockedDirectory> folderLock_;
  std::optional<InstallerManifest> manifest_;
  std::shared_ptr<platform::ResumeData> resumeData_;
};

// The name of every private directory, working or staging, begins with this.
inline constexpr std::string_view privateDirectoryPrefix = ".corvane-install-";
// A staging directory kept for the user (it may hold the previous app) goes by this name, which
// no sweep ever removes.
inline constexpr std::string_view keptDirectoryPrefix = ".corvane-kept-";
// Inside a staging directory: the exchange with the installed copy was about to be made, so the
// directory may hold the user's previous app. One without it holds at most a new copy that was
// never installed.
inline constexpr std::string_view previousAppMarkerName = ".corvane-previous-app";
// The installation lock's file in the applications folder.
inline constexpr std::string_view lockFileName = ".corvane-install.lock";
// A working directory goes by this name until its lock is held.
inline constexpr std::string_view pendingDirectoryPrefix = ".corvane-pending-";

// A new directory ".corvane-install-<UUID>" with mode 0700 in an existing parent.
std::filesystem::path makePrivateDirectory(const std::filesystem::path& parent);

// The working directory: a private directory as above, locked by the returned object for as long
// as it lives, and renamed to its final name only once locked, so that another installer's sweep
// of abandoned working directories (which takes the lock first) never takes a live one.
platform::LockedDirectory makeWorkingDirectory(const std::filesystem::path& parent);

// Returns only when the volume holding `directory` has `bytes` plus 64 MiB available; fails
// with `insufficientSpace` when it has not, `failed` when the system gives no figure.
void checkSpace(const platform::SystemServices& system, const std::filesystem::path& directory,
                std::int64_t bytes);

}  // namespace corvane
