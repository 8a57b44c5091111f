// What an installation left behind, as the e2e tests look at it: staging directories, the
// installation lock, processes running from a folder, the version of an installed app.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

// The ".corvane-install-*" folders directly inside `folder`.
std::vector<std::filesystem::path> stagingDirectories(const std::filesystem::path& folder);

// The ".corvane-kept-*" folders directly inside `folder`: staging directories kept for the user.
std::vector<std::filesystem::path> keptDirectories(const std::filesystem::path& folder);

// What the installer itself keeps in a temporary folder: the ".corvane-*" items directly inside it
// (the working directory, partial downloads). The apps it launches may add their own.
std::vector<std::filesystem::path> installerItems(const std::filesystem::path& folder);

// The installation lock's file in `applications`.
std::filesystem::path installationLockFile(const std::filesystem::path& applications);

// Whether nobody holds the installation lock on `applications` (tries to take it and lets go).
bool installationLockIsFree(const std::filesystem::path& applications);

// CFBundleVersion of the bundle, or nothing when it has none.
std::optional<std::string> bundleVersion(const std::filesystem::path& bundle);

// Processes whose executable lies below `folder`.
std::vector<pid_t> processesRunningFrom(const std::filesystem::path& folder);

// Another process, as `user` when given, holding an exclusive flock on `item` (a folder, or a
// file it makes when missing) until this object goes. On installationLockFile(), it holds the
// installation lock.
class LockHoldingProcess {
 public:
  explicit LockHoldingProcess(const std::filesystem::path& item,
                              std::optional<uid_t> user = std::nullopt);
  ~LockHoldingProcess();
  LockHoldingProcess(const LockHoldingProcess&) = delete;
  LockHoldingProcess& operator=(const LockHoldingProcess&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace corvane::testing
