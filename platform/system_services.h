// The operating-system queries the engine makes, as one value so that tests can replace any of
// them. live() gives the real ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/architecture.h"
#include "foundation/settings.h"
#include "platform/apps/running_application.h"

namespace corvane::platform {

struct SystemServices {
  // The translation flag (design: the kernel's machine name on an x86-64 build).
  TranslationFlagReader readTranslationFlag;
  // Bytes available to this user on the file system holding the path; nothing when the system
  // gives no such figure. Throws FileSystemError when the file system cannot be queried.
  std::function<std::optional<std::int64_t>(const std::filesystem::path&)> freeBytes;
  // The running kernel's release, or nothing when it cannot be read.
  std::function<std::optional<KernelRelease>()> kernelRelease;
  // Main thread only: how many running processes belong to a bundle with this identifier: this
  // user's anywhere, and any user's inside `destination`, the bundle an installation replaces.
  std::function<std::size_t(std::string_view bundleIdentifier,
                            const std::filesystem::path& destination)>
      countRunningApplications;
  // Main thread only: starts the bundle's executable with the arguments; throws LaunchError.
  std::function<std::shared_ptr<RunningApplication>(const std::filesystem::path& bundle,
                                                    const std::vector<std::string>& arguments)>
      openApplication;

  static SystemServices live();
};

}  // namespace corvane::platform
