#include "engine/installer.h"

#include <limits>
#include <system_error>

#include "foundation/failure.h"
#include "foundation/process_runner.h"
#include "platform/system/private_directory.h"
#include "platform/system/random_uuid.h"

namespace corvane {
namespace {

constexpr std::string_view privateDirectoryPrefix = ".corvane-install-";
// Room kept free beyond what a stage needs, so that the volume is not filled to the last byte.
constexpr std::int64_t spaceMargin = 64 * 1024 * 1024;

}  // namespace

MacInstaller::MacInstaller(Url origin, InstallerEnvironment environment)
    : origin_(std::move(origin)),
      environment_(std::move(environment)),
      applications_(environment_.settings.applicationsFolder) {}

// The executor goes first (it is the last field): it runs what is still queued, which may use the
// other fields, and joins its worker before they are destroyed. No file-system work happens here.
// So the installer must not be destroyed from work running on its own actor.
MacInstaller::~MacInstaller() = default;

void MacInstaller::enqueueCleanup(std::function<void()> done) {
  executor_.submit([this, done = std::move(done)] {
    cleanup();
    if (done) {
      done();
    }
  });
}

void MacInstaller::cleanup() {
  if (workingDirectory_) {
    // remove_all never follows a link inside the tree; it removes the link itself. A failure is
    // ignored on purpose: the directory is then forgotten and left on disk, and nothing of it is
    // used again.
    std::error_code ignored;
    std::filesystem::remove_all(*workingDirectory_, ignored);
  }
  workingDirectory_.reset();
  previousManifest_.reset();
  resumeData_.reset();
}

std::filesystem::path MacInstaller::makePrivateDirectory(const std::filesystem::path& parent) {
  const std::string name = std::string(privateDirectoryPrefix) + platform::randomUuid();
  return platform::createPrivateDirectory(parent, name);
}

void MacInstaller::checkSpace(const std::filesystem::path& directory, std::int64_t bytes) {
  const std::optional<std::int64_t> available = environment_.system.freeBytes(directory);
  if (!available) {
    throwFailure(InstallerFailure::failed);
  }
  // No volume holds a count this close to the limit, so such a request cannot be met; checking
  // first keeps the sum from overflowing.
  if (bytes > std::numeric_limits<std::int64_t>::max() - spaceMargin ||
      *available < bytes + spaceMargin) {
    throwFailure(InstallerFailure::insufficientSpace);
  }
}

std::string MacInstaller::run(const std::filesystem::path& executable,
                              const std::vector<std::string>& arguments, bool captureOutput) {
  return runTool(executable, arguments, captureOutput);
}

}  // namespace corvane
