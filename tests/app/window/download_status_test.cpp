/*
 * Checks the static functions that turn a download's speed and percentage into text; they need no
 * window. The speed text is tried alone, then under a locale with a decimal comma, then joined to
 * the percentage. The locale test changes LC_NUMERIC and LOCPATH for the whole process, so its
 * last lines matter to what runs after it.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "app/window/installer_window.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

// The unit follows the bytes before rounding: 1048575 is just under 1024 KB and prints as 1024
// KB/s, while one byte more prints as 1.0 MB/s. 1536 and 2560 are 1.5 and 2.5 KB, and both are
// needed: rounding to even would give 2 for each.
TEST(DownloadStatus, SpeedTexts) {
  struct Case {
    std::optional<double> bytesPerSecond;
    std::optional<std::string> text;
  };
  const double infinity = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1, "1 KB/s"},
      {511, "1 KB/s"},   // rounds to zero, raised to one
      {1536, "2 KB/s"},  // a half rounds away from zero
      {2560, "3 KB/s"},
      {512000, "500 KB/s"},
      {1048575, "1024 KB/s"},  // still below a megabyte
      {1048576, "1.0 MB/s"},
      {3500000, "3.3 MB/s"},
      {1048576 * 12.25, "12.2 MB/s"},  // as printf rounds an exact tie
      {1048576 * 1500.0, "1500.0 MB/s"},
      {std::nullopt, std::nullopt},
      {0, std::nullopt},
      {-0.0, std::nullopt},
      {-5, std::nullopt},
      {infinity, std::nullopt},
      {-infinity, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InstallerWindow::formatDownloadSpeed(c.bytesPerSecond), c.text)
        << c.bytesPerSecond.value_or(-1);
  }
}

TEST(DownloadStatus, SpeedIgnoresTheUsersNumberFormat) {
  // German writes a decimal comma. The locale is compiled into a private folder when the system
  // has none installed.
  corvane::testing::TemporaryDirectory locales;
  // Copied, since a later setlocale call may overwrite the string it returned.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    const std::string compile =
        "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(compile.c_str()) != 0) {
      GTEST_SKIP() << "no German locale, and localedef cannot make one";
    }
    // Set before the second try, since setlocale looks for the compiled locale there.
    setenv("LOCPATH", locales.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  }
  char printed[16];
  // Without this proof the speed check below would pass even if the decimal comma had never taken
  // effect.
  std::snprintf(printed, sizeof printed, "%.1f", 3.3);
  EXPECT_STREQ(printed, "3,3") << "the locale is in force";
  EXPECT_EQ(InstallerWindow::formatDownloadSpeed(3500000), "3.3 MB/s");
  std::setlocale(LC_NUMERIC, saved.c_str());
  unsetenv("LOCPATH");
}

// Zero and NaN drop the separator along with the speed, just as a missing speed does.
TEST(DownloadStatus, PercentAndSpeedLine) {
  EXPECT_EQ(InstallerWindow::formatDownloadStatus("Downloading", 42, 3500000),
            "Downloading 42% \u00B7 3.3 MB/s");
  EXPECT_EQ(InstallerWindow::formatDownloadStatus("Downloading", 42, std::nullopt),
            "Downloading 42%");
  EXPECT_EQ(InstallerWindow::formatDownloadStatus("Downloading", 0, 0), "Downloading 0%");
  EXPECT_EQ(InstallerWindow::formatDownloadStatus("Downloading", 100, std::nan("")),
            "Downloading 100%");
  EXPECT_EQ(InstallerWindow::formatDownloadStatus("Wird geladen", 7, 1536),
            "Wird geladen 7% \u00B7 2 KB/s");
}

}  // namespace
}  // namespace corvane
