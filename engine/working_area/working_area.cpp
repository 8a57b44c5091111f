#include "engine/working_area/working_area.h"

#include <limits>
#include <string>
#include <string_view>

#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/files/item_kind.h"
#include "platform/files/remove_tree.h"
#include "platform/system/private_directory.h"
#include "platform/system/random_uuid.h"

namespace corvane {
namespace {

// Room kept free beyond what a stage needs, so that the volume is not filled to the last byte.
constexpr std::int64_t spaceMargin = 64 * 1024 * 1024;

// The archive's name in the working folder.
constexpr std::string_view archiveName = "Corvane.zip";

}  // namespace

void WorkingArea::discard() {
  if (folder_) {
    try {
      platform::removeTree(*folder_);
    } catch (const FileSystemError&) {
      // By design: the folder is forgotten below, and nothing of it is used again.
    }
  }
  folderLock_.reset();  // after the removal, so that no sweep races it
  folder_.reset();
  manifest_.reset();
  resumeData_.reset();
}

void WorkingArea::belongTo(const InstallerManifest& manifest) {
  if (!manifest_ || *manifest_ != manifest) {
    discard();
    manifest_ = manifest;
  }
}

const std::filesystem::path& WorkingArea::prepareFolder(const std::filesystem::path& parent) {
  if (folder_ && platform::itemKindAt(*folder_) != platform::ItemKind::directory) {
    folderLock_.reset();
    folder_.reset();
    resumeData_.reset();
  }
  if (!folder_) {
    platform::LockedDirectory made = makeWorkingDirectory(parent);
    folder_ = made.path();
    folderLock_ = std::move(made);
  }
  return *folder_;
}

std::filesystem::path WorkingArea::archive() const {
  return folder_.value() / archiveName;
}

std::filesystem::path makePrivateDirectory(const std::filesystem::path& parent) {
  const std::string name = std::string(privateDirectoryPrefix) + platform::randomUuid();
  return platform::createPrivateDirectory(parent, name);
}

platform::LockedDirectory makeWorkingDirectory(const std::filesystem::path& parent) {
  const std::string uuid = platform::randomUuid();
  return platform::LockedDirectory::create(parent, std::string(privateDirectoryPrefix) + uuid,
                                           std::string(pendingDirectoryPrefix) + uuid);
}

void checkSpace(const platform::SystemServices& system, const std::filesystem::path& directory,
                std::int64_t bytes) {
  const std::optional<std::int64_t> available = system.freeBytes(directory);
  if (!available) {
    throwFailure(InstallerFailure::failed,
                 "the system gives no free-space figure for " + directory.string());
  }
  // No volume holds a count this close to the limit, so such a request cannot be met; checking
  // first keeps the sum from overflowing.
  if (bytes > std::numeric_limits<std::int64_t>::max() - spaceMargin ||
      *available < bytes + spaceMargin) {
    throwFailure(InstallerFailure::insufficientSpace,
                 directory.string() + " has " + std::to_string(*available) + " bytes available, " +
                     std::to_string(bytes) + " plus a margin of " + std::to_string(spaceMargin) +
                     " are needed");
  }
}

}  // namespace corvane
