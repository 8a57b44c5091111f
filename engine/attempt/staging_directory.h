// The per-attempt staging directory in the applications folder, on the destination's volume so
// that placement is one rename.
#pragma once

#include <filesystem>

#include "platform/files/unique_fd.h"

namespace corvane {

// Made as a private directory; it goes with the attempt unless it is kept because it may hold the
// user's previous app. An app unpacked with read-only folders goes too, through the permission
// repair of a replaced app's removal.
class StagingDirectory {
 public:
  // Makes the directory in `applications`; fails as the private directory's creation fails.
  // The directory and the applications folder are opened once, here, and every later operation
  // in them goes through these descriptors: whatever another user with write access to the
  // applications folder renames or links in their place meanwhile is never followed.
  explicit StagingDirectory(const std::filesystem::path& applications);
  StagingDirectory(const StagingDirectory&) = delete;
  StagingDirectory& operator=(const StagingDirectory&) = delete;
  ~StagingDirectory();

  const std::filesystem::path& path() const { return path_; }
  int folder() const { return folder_.get(); }
  int applicationsFolder() const { return applications_.get(); }
  // Keeps the directory for the user: renamed to ".corvane-kept-<UUID>" in the applications
  // folder, a name the sweep of abandoned staging directories never takes, and left there when
  // the attempt ends. Returns where it is now (its old place when the rename failed).
  const std::filesystem::path& keep();
  // Removes everything written into the directory, which stays, empty, for another try at
  // staging the app. Throws FileSystemError when an item cannot be removed.
  void empty();
  // Records on disk, before an exchange puts the installed copy in here, that this directory may
  // hold the user's only copy of the app (previousAppMarkerName): only such a directory is kept
  // by the sweep of a later run. Throws FileSystemError (from writing).
  void markMayHoldPreviousApp();

 private:
  std::filesystem::path path_;
  platform::UniqueFd applications_;
  platform::UniqueFd folder_;
  bool keep_ = false;
};

}  // namespace corvane
