#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QTest>
#include <QWindow>

#include "app/configuration/locale_tables.h"
#include "foundation/failure.h"
#include "tests/app/window/layout_relations.h"
#include "tests/app/window/window_fixture.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

using testing::expectRelations;
using testing::WindowFixture;

TEST(WindowLayout, FixedContentWithATitleBarOnly) {
  WindowFixture fixture;
  auto& window = fixture.window->window();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.size(), QSize(440, 166));
  EXPECT_EQ(window.minimumSize(), QSize(440, 166));
  EXPECT_EQ(window.maximumSize(), QSize(440, 166));
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::Window));
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(window.testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_EQ(window.windowTitle().toStdString(), "Corvane Installer");

  // Centred on the screen's available area.
  const QRect available = window.screen()->availableGeometry();
  EXPECT_LE(std::abs(window.geometry().center().x() - available.center().x()), 1);
  EXPECT_LE(std::abs(window.geometry().center().y() - available.center().y()), 1);

  // Before launching finishes: empty label, visible bar, both buttons enabled.
  EXPECT_TRUE(fixture.window->status().statusText().isEmpty());
  EXPECT_FALSE(fixture.window->progressIndicator().isHidden());
  EXPECT_TRUE(fixture.window->retry().isEnabled());
  EXPECT_TRUE(fixture.window->quit().isEnabled());
  EXPECT_EQ(fixture.window->progressIndicator().minimum(), 0);
  EXPECT_EQ(fixture.window->progressIndicator().maximum(), 100);
  expectRelations(*fixture.window, "new window");
}

TEST(WindowLayout, RelationsHoldForLongTextsAndWiderButtons) {
  StringsTable strings(std::map<std::string, std::string, std::less<>>{
      {"outdated",
       "This installer is out of date, and it can no longer install the application. Download "
       "the newest installer from the download page and open it to continue; this text goes on "
       "and on so that it needs far more than three lines of the status label to be shown."},
      {"openDownloadPage", "Open the Download Page in Your Browser"},
      {"checking", "Preparing…"},
  });
  WindowFixture fixture(strings);
  auto& window = fixture.window->window();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  fixture.window->start();
  ASSERT_TRUE(testing::eventually([&] { return window.status().geometry().height() > 0; }));
  EXPECT_EQ(fixture.window->status().displayedLineCount(), 1);
  const int oneLine = window.status().geometry().height();
  const int retryWidth = window.retry().width();
  expectRelations(*fixture.window, "one line");

  fixture.installer.complete(
      0, std::make_exception_ptr(InstallerFailureError(InstallerFailure::outdated)));
  fixture.settle();
  auto& status = fixture.window->status();
  // Wrapped within 392 points, and cut at three lines with an ellipsis.
  EXPECT_EQ(status.displayedLineCount(), 3);
  EXPECT_TRUE(status.isTruncated());
  EXPECT_TRUE(status.text().endsWith(QChar(0x2026)));
  const QFontMetrics metrics(status.font());
  for (const QString& line : status.text().split(QLatin1Char('\n'))) {
    EXPECT_LE(metrics.horizontalAdvance(line), 392) << line.toStdString();
  }
  // Assistive technology reads the whole text.
  EXPECT_EQ(status.accessibleName(), status.statusText());
  EXPECT_EQ(status.statusText().toStdString(), strings.lookup("outdated"));
  ASSERT_TRUE(testing::eventually([&] {
    return window.status().geometry().height() > oneLine && window.retry().width() > retryWidth;
  }));
  expectRelations(*fixture.window, "three lines, wider Retry");
}

TEST(WindowLayout, AccessibleNamesOfTheControls) {
  WindowFixture fixture;
  fixture.window->start();
  EXPECT_EQ(fixture.window->status().accessibleName().toStdString(), "Preparing…");
  EXPECT_EQ(fixture.window->retry().accessibleName().toStdString(), "Try Again");
  EXPECT_EQ(fixture.window->quit().accessibleName().toStdString(), "Quit");
}

TEST(WindowLayout, TitlesAreShownAsWritten) {
  // "&" marks no mnemonic, and the key stays with its button.
  auto strings = testing::englishStrings().texts();
  strings["quit"] = "Save & Quit";
  WindowFixture ampersand{StringsTable(strings)};
  EXPECT_EQ(ampersand.window->quit().text().toStdString(), "Save && Quit");
  EXPECT_EQ(ampersand.window->quit().accessibleName().toStdString(), "Save & Quit");
  EXPECT_EQ(ampersand.window->quit().shortcut(), QKeySequence(Qt::Key_Escape));
}

TEST(WindowLayout, TheWindowTitleShowsAsWritten) {
  // "[*]" is Qt's place of a modified mark; here it is part of the text.
  for (const std::string title :
       {"Corvane [*] Installer", "[*]", "Corvane [*][*]", "Corvane & Co"}) {
    auto strings = testing::englishStrings().texts();
    strings["title"] = title;
    WindowFixture fixture{StringsTable(strings)};
    auto& window = fixture.window->window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->title().toStdString(), title);
  }
}

TEST(WindowLayout, TheProgressBarIsNamedByTheStatus) {
  WindowFixture fixture;
  fixture.window->start();
  EXPECT_EQ(fixture.window->progressIndicator().accessibleName().toStdString(), "Preparing…");
  fixture.installer.report(0, {InstallerProgress::downloading(42)});
  fixture.settle();
  EXPECT_EQ(fixture.window->progressIndicator().accessibleName().toStdString(),
            "Downloading Corvane… 42%");
}

TEST(WindowLayout, ReopenBringsTheWindowBack) {
  WindowFixture fixture;
  auto& window = fixture.window->window();
  fixture.window->applicationDidFinishLaunching();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(fixture.installer.attempts(), 1u) << "launching starts an attempt";
  EXPECT_EQ(fixture.statusText(), "Preparing…");

  window.showMinimized();
  ASSERT_TRUE(testing::eventually([&] { return window.isMinimized(); }));
  fixture.application.reopen();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());

  window.hide();
  EXPECT_TRUE(fixture.window->applicationShouldHandleReopen(fixture.application, false));
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(fixture.installer.attempts(), 1u) << "reopening starts nothing";
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(WindowLayout, EveryShippedTextFitsInThreeLines) {
  const auto data = testing::readFile(CORVANE_INSTALLER_LOCALES);
  const auto tables = decodeLocaleTables(data);
  ASSERT_TRUE(tables);
  StatusLabel label;
  label.setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  label.setMaximumNumberOfLines(InstallerWindowWidget::statusLines);
  label.setPreferredMaxLayoutWidth(InstallerWindowWidget::statusWidth);
  for (const auto& [language, table] : *tables) {
    for (const auto& [key, text] : table.texts()) {
      // The longest form the download line takes.
      const std::string shown =
          key == "downloading" ? InstallerWindow::formatDownloadStatus(text, 100, 1048576.0 * 999)
                               : text;
      label.setStatusText(QString::fromStdString(shown));
      EXPECT_FALSE(label.isTruncated())
          << language << " " << key << ": " << label.displayedLineCount();
    }
  }
}

}  // namespace
}  // namespace corvane
