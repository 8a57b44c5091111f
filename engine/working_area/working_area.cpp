#include "engine/working_area/working_area.h"

#include <limits>
#include <string>
#include <string_view>

#include "foundation/failure.h"
#include "platform/system/private_directory.h"
#include "platform/system/random_uuid.h"

namespace corvane {
namespace {

// Room kept free beyond what a stage needs, so that the volume is not filled to the last byte.
constexpr std::int64_t spaceMargin = 64 * 1024 * 1024;

}  // namespace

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
