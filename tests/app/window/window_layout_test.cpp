/*
 * Checks the size, texts, accessibility and reopening of the window on real widgets. Most tests
 * build a WindowFixture, show or start its window and read the widgets back; where a failure text
 * is wanted, they complete the fake installer's attempt and wait for the layout to follow. The
 * long-text cases trace how room is found: first by widening, then by more lines, last by an
 * ellipsis. The shipped texts are measured on a bare status label with the window's own limits, so
 * no window is needed there.
 */
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontMetrics>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <vector>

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
  // Equal minimum and maximum sizes are what keep the user from resizing the window.
  EXPECT_EQ(window.minimumSize(), QSize(440, 166));
  EXPECT_EQ(window.maximumSize(), QSize(440, 166));
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::Window));
  // This hint turns off Qt's default title-bar decorations, so the three buttons tested below stay
  // away unless they are asked for by name.
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(window.testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_EQ(window.windowTitle().toStdString(), "Corvane Installer");

  // Centred on the screen's available area.
  const QRect available = window.screen()->availableGeometry();
  // One point of slack, because QRect::center() rounds to whole coordinates and the two sizes may
  // differ in parity.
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

// Each case shows the outdated text with the download page's button: how wide the window gets,
// in how many lines, and whether the text is cut.
struct LongTextCase {
  // Labels the failure messages; it is never shown in the window.
  std::string name;
  std::string outdated;
  std::string openDownloadPage;
  bool wider;      // the window grows beyond 440
  int lines;       // lines shown
  bool truncated;  // cut with an ellipsis, the whole text then in the tooltip and description
};

// Joins the copies with single spaces and leaves none at either end, so the text can break between
// sentences; zero times gives an empty string.
std::string repeated(const std::string& sentence, int times) {
  std::string text;
  for (int index = 0; index < times; ++index) {
    text += (index > 0 ? " " : "") + sentence;
  }
  return text;
}

TEST(WindowLayout, LongTextsWidenTheWindowThenTakeMoreLinesAndAreCutOnlyAsALastResort) {
  const std::string sentence = "This installer is out of date and can no longer install the app.";
  // The expected line counts follow from the limits: up to three lines the window widens instead
  // of adding a line, beyond that it stands at its bound and takes up to five, and only then is
  // the text cut. The last case has a one-line text, so there the button title alone forces the
  // width.
  const std::vector<LongTextCase> cases = {
      {"one line", "Out of date.", "Open", false, 1, false},
      {"four lines at 440, three when wider", repeated(sentence, 4), "Open", true, 3, false},
      {"more than three lines at the widest", repeated(sentence, 7), "Open", true, 5, false},
      {"more than five lines at the widest", repeated(sentence, 14), "Open", true, 5, true},
      {"buttons wider than the row", "Out of date.",
       "Open the Download Page of the Corvane Website in Your Default Web Browser Now", true, 1,
       false},
  };
  for (const auto& c : cases) {
    auto texts = testing::englishStrings().texts();
    texts["outdated"] = c.outdated;
    texts["openDownloadPage"] = c.openDownloadPage;
    WindowFixture fixture{StringsTable(texts)};
    auto& window = fixture.window->window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    fixture.window->start();
    // Ends attempt 0, the one start() has just begun. The outdated failure brings up both of the
    // case's texts, the status and the download page's button.
    fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(
                                      InstallerFailure::outdated, "refused by the test")));
    fixture.settle();
    // The new layout may take further turns of the event loop, so the relations are polled first;
    // expectRelations then checks them under the case's name.
    ASSERT_TRUE(testing::eventually([&] { return testing::relationsHold(*fixture.window); }))
        << c.name;
    expectRelations(*fixture.window, c.name);
    auto& status = fixture.window->status();
    EXPECT_EQ(window.width() > 440, c.wider) << c.name << ": " << window.width();
    EXPECT_EQ(status.displayedLineCount(), c.lines) << c.name;
    EXPECT_EQ(status.isTruncated(), c.truncated) << c.name;
    // U+2026 is the single ellipsis character, not three dots.
    EXPECT_EQ(status.text().endsWith(QChar(0x2026)), c.truncated) << c.name;
    // Wrapped within the status's width.
    const QFontMetrics metrics(status.font());
    // The label's text already carries its line breaks, so each displayed line can be measured
    // alone.
    for (const QString& line : status.text().split(QLatin1Char('\n'))) {
      EXPECT_LE(metrics.horizontalAdvance(line), status.width()) << c.name << line.toStdString();
    }
    // Assistive technology reads the whole text; the tooltip and the description hold it only
    // where the screen does not.
    EXPECT_EQ(status.accessibleName().toStdString(), c.outdated) << c.name;
    EXPECT_EQ(status.toolTip().toStdString(), c.truncated ? c.outdated : "") << c.name;
    EXPECT_EQ(status.accessibleDescription().toStdString(), c.truncated ? c.outdated : "")
        << c.name;
    // Only the case of four sentences gets here. It shows that the width found is the smallest
    // that gives three lines, not merely one that is wide enough.
    if (c.wider && c.lines == 3 && !c.truncated) {
      // No wider than it takes: one point less needs a fourth line.
      EXPECT_GT(status.lineCountAt(status.width() - 1), 3) << c.name;
    }
    // More than three lines are acceptable only once widening is used up, so the window must stand
    // exactly at its bound.
    if (c.lines == 5) {
      EXPECT_EQ(window.width(), window.widthBound()) << c.name;
    }
    // The wider window stays centred on the screen's available area.
    const QRect available = window.screen()->availableGeometry();
    EXPECT_LE(std::abs(window.geometry().center().x() - available.center().x()), 1) << c.name;
  }
}

TEST(WindowLayout, TheWidthBoundIsHalfAsWideAgainOrTheScreenLessItsMargins) {
  WindowFixture fixture;
  auto& window = fixture.window->window();
  const int screenWidth = window.screen()->availableGeometry().width();
  // 660 is one and a half times 440. On a screen 800 wide the margin is min(24, 25) = 24, which
  // leaves 752, so 660 holds; on one 640 wide it is min(24, 20) = 20, and the bound falls to 600.
  EXPECT_EQ(window.widthBound(), std::min(660, screenWidth - 2 * std::min(24, screenWidth / 32)));
}

TEST(WindowLayout, AccessibleNamesOfTheControls) {
  WindowFixture fixture;
  fixture.window->start();
  EXPECT_EQ(fixture.window->status().accessibleName().toStdString(), "Preparing…");
  // The buttons are asked through Qt's accessibility interface, which derives a name from the
  // button's text when none is set.
  EXPECT_EQ(testing::accessibleNameOf(fixture.window->retry()), "Try Again");
  EXPECT_EQ(testing::accessibleNameOf(fixture.window->quit()), "Quit");
}

TEST(WindowLayout, TitlesAreShownAsWritten) {
  // "&" marks no mnemonic, and the key stays with its button.
  auto strings = testing::englishStrings().texts();
  strings["quit"] = "Save & Quit";
  WindowFixture ampersand{StringsTable(strings)};
  // Qt reads a single ampersand in a button's text as a mnemonic mark and a doubled one as the
  // character itself. The doubling must not reach the accessible name.
  EXPECT_EQ(ampersand.window->quit().text().toStdString(), "Save && Quit");
  EXPECT_EQ(testing::accessibleNameOf(ampersand.window->quit()), "Save & Quit");
  // Setting a button's text replaces its shortcut with the text's mnemonic, or clears it, so
  // Escape has to be set after the text.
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
    // A widget has no QWindow until its native window is created, hence the check after showing
    // it.
    ASSERT_NE(window.windowHandle(), nullptr);
    // Read from the QWindow, because QWidget::windowTitle() returns the string as it was set,
    // before Qt has replaced the placeholder.
    EXPECT_EQ(window.windowHandle()->title().toStdString(), title);
  }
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
  // Goes through the application to its delegate, the window, which the fixture registered.
  fixture.application.reopen();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());

  window.hide();
  // Here the delegate method is called directly, to check its return value as well as the hidden
  // window coming back.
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
  StatusLabel label;
  label.setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  // Line limit and width are the window's own constants, and the width is the one before any
  // widening. A text that passes therefore needs neither a wider window nor an ellipsis.
  label.setMaximumNumberOfLines(InstallerWindowWidget::statusLines);
  label.setPreferredMaxLayoutWidth(InstallerWindowWidget::statusWidth);
  for (const auto& [language, table] : tables) {
    // Covers each key of a table, button titles included, though those are never as long as a
    // status line needs to be.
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
