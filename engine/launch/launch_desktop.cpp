#include "engine/launch/launch_desktop.h"

#include <cassert>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/continuation.h"
#include "foundation/failure.h"

namespace corvane {
namespace {

constexpr std::string_view previewFirstLaunchArgument = "--corvane-preview-first-launch";
// How long the application must stay up before the installation counts as done.
constexpr std::chrono::milliseconds settlingDelay{2000};

// Links resolved as far as the path exists, "." and ".." removed; identity compares the result.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  auto result = std::filesystem::weakly_canonical(path, error);
  if (error) {
    return path.lexically_normal();
  }
  return result;
}

void failWith(Continuation<>& done, std::string reason) {
  done.resumeThrowing(
      std::make_exception_ptr(InstallerFailureError(InstallerFailure::failed, std::move(reason))));
}

}  // namespace

void launchDesktop(const std::filesystem::path& bundle, bool fromPreviewInstaller,
                   MainThread& mainThread, const platform::SystemServices& system) {
  MainThread& main = mainThread;
  // The actor waits below while the main thread does the work; waiting on the main thread itself
  // would never end.
  assert(!main.isCurrent());
  const auto openApplication = system.openApplication;
  Continuation<> done;

  main.post([&main, openApplication, bundle, fromPreviewInstaller, done]() mutable {
    assert(main.isCurrent());  // opening an application is the main thread's work
    try {
      std::vector<std::string> arguments;
      if (fromPreviewInstaller) {
        arguments.emplace_back(previewFirstLaunchArgument);
      }
      // A refusal to start is the launcher's own error, passed on unchanged.
      std::shared_ptr<platform::RunningApplication> application =
          openApplication(bundle, arguments);
      if (!application || application->processIdentifier() <= 0 || application->isTerminated()) {
        failWith(done, "the launched app " + bundle.string() + " is not running");
        return;
      }
      // Another copy that happened to come up (one elsewhere on disk) is not the installed one.
      const auto running = application->bundleURL();
      if (!running || resolved(*running) != resolved(bundle)) {
        failWith(done, "the launched process is not the app at " + bundle.string());
        return;
      }
      // The full delay, whatever happens to the installation meanwhile: an application that
      // quits or crashes at once must not count as installed.
      main.postAfter(settlingDelay, [application, bundle, done]() mutable {
        if (application->isTerminated()) {
          failWith(done, "the app " + bundle.string() + " ended within two seconds of its launch");
        } else {
          done.resume();
        }
      });
    } catch (...) {
      done.resumeThrowing(std::current_exception());
    }
  });
  done.wait();
}

}  // namespace corvane
