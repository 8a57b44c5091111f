// gtest's main inside a QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
// Qt is not built with ThreadSanitizer: its raster painter hands work to Qt's own thread pool and
// synchronises through futexes the sanitizer cannot see, so allocations made inside Qt look racy.
// This is the sanitizer's own option for libraries without instrumentation: what they do inside
// interceptors is not counted, while every access of the installer's code is still checked.
extern "C" const char* __tsan_default_options() {
  return "ignore_noninstrumented_modules=1";
}
#endif

int main(int argc, char** argv) {
  // ctest sets the platform; this makes a direct run of the program work the same.
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
