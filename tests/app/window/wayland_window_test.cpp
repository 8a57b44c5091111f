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
#include "tests/support/process/headless_compositor.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::HeadlessCompositor;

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
    setenv("WAYLAND_DISPLAY", corvane::testing::HeadlessCompositor::socketName, 1);
    setenv("QT_QPA_PLATFORM", "wayland", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  corvane::compositor = compositor ? &*compositor : nullptr;
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
