// Moves the verified, unpacked application into the applications folder in one atomic step
// (exchanging it with an installed copy), and undoes that step.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "foundation/failure.h"

namespace corvane {

class AppPlacement {
 public:
  // Decides from what is at `destination` whether placement exchanges. Only nothing at all, or a
  // real folder that opens as a bundle with exactly desktopAppIdentifier, may be there;
  // anything else (a link, even to the application; a file; another application) or an error
  // other than "not found" fails with `permissionDenied`. Reads only.
  AppPlacement(std::filesystem::path stagedApp, std::filesystem::path destination);

  // From now on, the renames and flushes go through these open folders (the staging directory
  // and the applications folder) instead of the paths' parents, whatever is at those paths now.
  void useFolders(int stagingFolder, int applicationsFolder);

  const std::filesystem::path& stagedApp() const { return stagedApp_; }
  const std::filesystem::path& destination() const { return destination_; }
  bool replacingExistingApp() const { return replacingExistingApp_; }

  // stagedApp to destination: an exchange when replacing, else a rename that never replaces.
  // Afterwards an exchanged copy sits at stagedApp. The staged app's volume is flushed to disk
  // before the rename, and both folders' entries after it, so that a power cut at any moment
  // leaves one whole app at destination, old or new. When the folders cannot be flushed, the
  // rename is undone where it can be and the flush's FileSystemError is thrown.
  void apply() const;
  // The same rename back, with the same mode, flushed as above: restores the state before
  // apply().
  void rollback() const;
  // Whether the new app is at destination now: after apply(), until rollback() (or until a
  // failed apply() could undo its rename).
  bool applied() const { return applied_; }

  // The failure a refused rename stands for (engine/errno_policy.h): EPERM, EACCES, EEXIST, EROFS
  // `permissionDenied`, ENOSPC and EDQUOT `insufficientSpace`, anything else (EXDEV, ENOENT, ...)
  // `failed`.
  static InstallerFailure renameFailure(int errorNumber);

 private:
  void renameItems(bool back) const;
  // renameItems, with a refusal as the failure it stands for.
  void rename(bool back) const;
  std::optional<std::string> refusingItem() const;
  void flushVolume() const;
  void flushFolders() const;

  std::filesystem::path stagedApp_;
  std::filesystem::path destination_;
  bool replacingExistingApp_ = false;
  mutable bool applied_ = false;
  int stagingFolder_ = -1;
  int applicationsFolder_ = -1;
};

}  // namespace corvane
