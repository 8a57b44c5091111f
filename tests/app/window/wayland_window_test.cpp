// The window under Wayland: a headless weston of its own (in a private runtime folder) is the
// compositor, Qt's Wayland platform plugin the client. The window is exposed and laid out as
// under X11; where it stands is the compositor's choice and is not checked. Where weston cannot
// start at all (not installed), the test says so and skips.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "foundation/failure.h"
#include "tests/app/window/layout_relations.h"
#include "tests/app/window/window_fixture.h"
#include "tests/support/process/spawned_program.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
constexpr const char* westonPath = "/usr/bin/weston";
constexpr const char* socketName = "corvane-wayland-0";

// weston's headless backend, serving one socket in a private 0700 runtime folder, for as long as
// this lives.
class HeadlessCompositor {
 public:
  HeadlessCompositor() {
    if (!fs::exists(westonPath)) {
      problem_ = std::string(westonPath) + " is not installed (Debian package weston)";
      return;
    }
    char folder[] = "/tmp/corvane-wayland-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
      problem_ = "cannot make a runtime folder";
      return;
    }
    runtime_ = folder;  // mkdtemp makes it 0700, as Wayland clients require
    const fs::path log = runtime_ / "weston.log";
    testing::ProgramLaunch launch;
    launch.command = {westonPath,
                      "--backend=headless-backend.so",
                      "--socket=" + std::string(socketName),
                      "--no-config",
                      "--idle-time=0",
                      "--log=" + log.string()};
    launch.environment = std::vector<std::string>{
        "XDG_RUNTIME_DIR=" + runtime_.string(), "PATH=/usr/bin:/bin", "HOME=" + runtime_.string()};
    launch.outputFile = runtime_ / "weston.out";
    weston_.emplace(launch);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(runtime_ / socketName)) {
      if (const auto status = weston_->poll()) {
        problem_ = "weston ended at once (status " + std::to_string(*status) +
                   "): " + testing::readFile(runtime_ / "weston.out") +
                   (fs::exists(log) ? testing::readFile(log) : "");
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        problem_ = "weston made no socket within 30 s: " + testing::readFile(log);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~HeadlessCompositor() {
    if (weston_) {
      weston_->signal(SIGTERM);
      weston_->finish(std::chrono::seconds(10));
      weston_.reset();
    }
    if (!runtime_.empty()) {
      std::error_code ignored;  // what cannot be removed stays in /tmp
      fs::remove_all(runtime_, ignored);
    }
  }
  HeadlessCompositor(const HeadlessCompositor&) = delete;
  HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;

  bool isRunning() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  const fs::path& runtimeFolder() const { return runtime_; }

 private:
  fs::path runtime_;
  std::optional<testing::SpawnedProgram> weston_;
  std::string problem_;
};

HeadlessCompositor* compositor = nullptr;

TEST(WaylandWindow, IsExposedAndLaidOut) {
  if (!compositor->isRunning()) {
    GTEST_SKIP() << "no Wayland compositor: " << compositor->problem();
  }
  ASSERT_EQ(QGuiApplication::platformName().toStdString(), "wayland");
  testing::WindowFixture fixture;
  auto& window = fixture.window->window();
  fixture.window->applicationDidFinishLaunching();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(fixture.statusText(), "Preparing…");
  testing::expectRelations(*fixture.window, "checking");

  fixture.installer.complete(
      0, std::make_exception_ptr(InstallerFailureError(InstallerFailure::outdated, "test")));
  ASSERT_TRUE(testing::eventually([&] { return fixture.window->retry().isEnabled(); }));
  ASSERT_TRUE(testing::eventually([&] { return testing::relationsHold(*fixture.window); }));
  testing::expectRelations(*fixture.window, "outdated");
  EXPECT_TRUE(fixture.window->progressIndicator().isHidden());
}

}  // namespace
}  // namespace corvane

#if defined(__SANITIZE_THREAD__)
// As in the other window tests: Qt is not built with ThreadSanitizer, so what it does inside its
// own threads is not counted, while every access of the installer's code is still checked.
extern "C" const char* __tsan_default_options() {
  return "ignore_noninstrumented_modules=1";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// Qt's Wayland plugin leaves a few of libwayland-client's proxies to the end of the process, and
// mesa's software driver keeps a block from its one-time set-up, reached through the EGL display
// that Qt's Wayland buffer integration initialises. The driver is unloaded before the leak check,
// so its own frames have no name, and it is built without frame pointers, so only the slow
// unwinder reaches Qt's frame that asked for the display: the suppression matches that frame.
// Only those are let through here; the rest of the leak check stays on.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libwayland-client.so\n"
         "leak:QtWaylandClient::QWaylandEglClientBufferIntegration::initialize\n";
}
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no compositor.
  const bool listing = ::testing::GTEST_FLAG(list_tests);
  std::optional<corvane::HeadlessCompositor> compositor;
  if (!listing) {
    compositor.emplace();
  }
  if (compositor && compositor->isRunning()) {
    setenv("XDG_RUNTIME_DIR", compositor->runtimeFolder().c_str(), 1);
    setenv("WAYLAND_DISPLAY", corvane::socketName, 1);
    setenv("QT_QPA_PLATFORM", "wayland", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  corvane::compositor = compositor ? &*compositor : nullptr;
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
