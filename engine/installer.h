// MacInstaller: the installer actor. It runs installation attempts, keeps the working area that
// one attempt leaves for the next, and discards it on request. Its instance state is touched only
// on its own serial executor; the stages are its instance or type-level operations, each defined
// in the file of its subsystem.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/archive/archive_summary.h"
#include "foundation/architecture.h"
#include "foundation/main_thread.h"
#include "foundation/progress.h"
#include "foundation/serial_executor.h"
#include "foundation/settings.h"
#include "foundation/url.h"
#include "platform/system_services.h"
#include "release/manifest.h"

namespace corvane {

namespace platform {
class ResumeData;
class UrlSession;
struct SessionConfiguration;
}  // namespace platform

// Everything an installer needs from outside: the build settings, the main thread, and the
// operating-system queries.
struct InstallerEnvironment {
  Settings settings;
  MainThread* mainThread = nullptr;  // not owned; outlives the installer
  platform::SystemServices system;
};

class MacInstaller {
 public:
  // The desktop application's bundle identifier; every identity check compares it exactly.
  static constexpr std::string_view appIdentifier = "app.corvane.desktop";
  using Completion = std::function<void(std::exception_ptr error)>;

  // Does no file-system or network work.
  MacInstaller(Url origin, InstallerEnvironment environment);
  MacInstaller(const MacInstaller&) = delete;
  MacInstaller& operator=(const MacInstaller&) = delete;
  ~MacInstaller();

  // ---- Entry points for callers on other threads ----
  // Queues one installation attempt on the actor; `completion` runs there, once, with the
  // attempt's error (null on success). Never two at the same time.
  void enqueueInstall(ProgressCallback progress, std::stop_token cancellation, Completion completion);
  // Queues cleanup() on the actor; `done` runs there afterwards.
  void enqueueCleanup(std::function<void()> done);
  // Runs `work` on the actor and waits for it; for tests and tools (never from the main thread
  // while the work needs it).
  template <class F>
  std::invoke_result_t<F> onActor(F&& work) {
    return executor_.call(std::forward<F>(work));
  }

  // ---- Actor operations: run on the executor only ----
  // One attempt, with the boundary mapping of file-system errors.
  void install(const ProgressCallback& progress, std::stop_token cancellation);
  // Discards the working area and forgets the previous manifest and the resume data; never fails.
  void cleanup();
  void performInstall(const ProgressCallback& progress, std::stop_token cancellation);
  InstallerManifest readManifest(MacArchitecture architecture, platform::UrlSession& session);
  void downloadPayload(const InstallerManifest& manifest, const std::filesystem::path& to,
                       const platform::SessionConfiguration& configuration,
                       const ProgressCallback& progress, std::stop_token cancellation);
  // A new directory ".corvane-install-<UUID>" with mode 0700 in an existing parent.
  std::filesystem::path makePrivateDirectory(const std::filesystem::path& parent);
  // Returns only when the volume holding `directory` has `bytes` plus 64 MiB available.
  void checkSpace(const std::filesystem::path& directory, std::int64_t bytes);

  // ---- Stages that touch no actor state ----
  static std::string run(const std::filesystem::path& executable,
                         const std::vector<std::string>& arguments, bool captureOutput);
  InstallerManifest decodeManifest(std::string_view body, long status,
                                   MacArchitecture architecture) const;
  static void downloadFile(const Url& from, const std::filesystem::path& to,
                           std::int64_t expectedBytes,
                           std::shared_ptr<platform::ResumeData> resuming,
                           const platform::SessionConfiguration& configuration,
                           ProgressCallback progress, std::stop_token cancellation);
  static void verifyArchive(const std::filesystem::path& archive, const InstallerManifest& manifest,
                            std::stop_token cancellation);
  std::optional<ArchiveTotals> inspectArchive(const std::filesystem::path& archive) const;
  static void extractArchive(const std::filesystem::path& archive,
                             const std::filesystem::path& destination, const ArchiveTotals& listed,
                             std::stop_token cancellation);
  void verifyCodeIdentity(const std::filesystem::path& bundle) const;
  void verifyApplication(const std::filesystem::path& bundle, const std::string& version,
                         MacArchitecture architecture) const;
  // Hops to the main thread for the launch and its settling wait.
  void launchDesktop(const std::filesystem::path& bundle, bool fromPreviewInstaller) const;
  void removeReplacedApp(const std::filesystem::path& tree) const;
  void removeLegacyApp(const std::filesystem::path& applicationsFolder) const;

  const Url& origin() const { return origin_; }
  const InstallerEnvironment& environment() const { return environment_; }

 private:
  friend struct MacInstallerTestAccess;  // tests read and seed the working area

  const Url origin_;
  const InstallerEnvironment environment_;
  const std::filesystem::path applications_;
  std::optional<std::filesystem::path> workingDirectory_;
  std::optional<InstallerManifest> previousManifest_;
  std::shared_ptr<platform::ResumeData> resumeData_;
  SerialExecutor executor_;  // last: stopped before the fields above go
};

}  // namespace corvane
