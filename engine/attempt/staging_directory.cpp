#include "engine/attempt/staging_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/removal/removal.h"
#include "engine/working_area/working_area.h"
#include "foundation/errors.h"
#include "platform/files/atomic_rename.h"
#include "platform/files/durability.h"
#include "platform/files/folder_names.h"
#include "platform/files/remove_tree.h"
#include "platform/system/random_uuid.h"

namespace corvane {

namespace {

platform::UniqueFd openFolder(int parent, const std::filesystem::path& path) {
  platform::UniqueFd fd(
      ::openat(parent, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    throw FileSystemError(errno, false, "open", path);
  }
  return fd;
}

}  // namespace

StagingDirectory::StagingDirectory(const std::filesystem::path& applications)
    : path_(makePrivateDirectory(applications)), applications_(openFolder(AT_FDCWD, applications)) {
  try {
    folder_ = openFolder(applications_.get(), path_.filename());
    struct stat status {};
    // Made a moment ago as this user's, with mode 0700: anything else is not ours.
    if (::fstat(folder_.get(), &status) != 0 || status.st_uid != ::geteuid()) {
      throw FileSystemError(EPERM, false, "open", path_);
    }
  } catch (...) {
    try {
      platform::removeTree(applications_.get(), path_.filename().string(), path_);
    } catch (const FileSystemError&) {
      // The sweep of a later run takes it.
    }
    throw;
  }
}

const std::filesystem::path& StagingDirectory::keep() {
  if (keep_) {
    return path_;
  }
  keep_ = true;
  std::filesystem::path kept;
  try {
    kept = path_.parent_path() / (std::string(keptDirectoryPrefix) + platform::randomUuid());
  } catch (const std::exception&) {
    return path_;  // no name nobody can guess: kept where it is
  }
  try {
    platform::renameAtomically(applications_.get(), path_.filename().string(), applications_.get(),
                               kept.filename().string(), platform::RenameMode::exclusive, path_,
                               kept);
    path_ = kept;
    // The new name must survive a power cut: under the old one, the next sweep would remove it.
    platform::flushToDisk(applications_.get(), path_.parent_path());
  } catch (const FileSystemError&) {
    // Kept under the name it has; the log says where.
  }
  return path_;
}

void StagingDirectory::empty() {
  auto names = platform::folderNames(
      platform::UniqueFd(::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!names) {
    throw FileSystemError(errno, false, "list", path_);
  }
  for (const std::string& name : *names) {
    removeReplacedApp(folder_.get(), name, path_ / name);
  }
}

void StagingDirectory::markMayHoldPreviousApp() {
  const std::string name(previousAppMarkerName);
  const platform::UniqueFd marker(
      ::openat(folder_.get(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!marker) {
    throw FileSystemError(errno, true, "create", path_ / name);
  }
  platform::flushToDisk(marker.get(), path_ / name);
  platform::flushToDisk(folder_.get(), path_);
}

StagingDirectory::~StagingDirectory() {
  if (!keep_) {
    try {
      removeReplacedApp(applications_.get(), path_.filename().string(), path_);
    } catch (...) {
      // By design: the attempt's outcome is already decided, and a later run's sweep of
      // abandoned staging directories tries again.
    }
  }
}

}  // namespace corvane
