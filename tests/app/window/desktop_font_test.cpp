// The window as desktops show it: at system fonts from 9 to 16 points and at the 18, 20 and 24
// points of desktops' large-text settings (and, run again by ctest, at 1.5 and 2 times scale), in
// every shipped language, in every state it shows, the layout relations hold and both buttons stand
// inside the window. Up to 16 points the status keeps to three lines and the window grows in
// height only, where three lines need more room than 166 points leave. At large text the window
// first grows wider, then takes up to five lines; at 18 and 20 points no text is cut, and at 24 a
// text is cut only where the window has reached its widest and five lines. From one state to the
// next the window never shrinks, and it grows only to what the new text needs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QTest>
#include <algorithm>
#include <set>
#include <sstream>

#include "app/configuration/locale_tables.h"
#include "foundation/failure.h"
#include "tests/app/window/layout_relations.h"
#include "tests/app/window/window_fixture.h"
#include "tests/support/temporary_directory.h"

namespace corvane {
namespace {

using testing::WindowFixture;
using Progress = InstallerProgress;

LocaleTables shippedTables() {
  return decodeLocaleTables(testing::readFile(CORVANE_INSTALLER_LOCALES));
}

// The desktop's font at `points` for as long as it lives: what the platform theme gives a Qt
// application when the user picks that size.
class DesktopFont {
 public:
  explicit DesktopFont(double points) : previous_(QApplication::font()) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(points);
    QApplication::setFont(font);
  }
  ~DesktopFont() { QApplication::setFont(previous_); }
  DesktopFont(const DesktopFont&) = delete;
  DesktopFont& operator=(const DesktopFont&) = delete;

 private:
  QFont previous_;
};

// One state the window shows, reached from the one before it.
struct State {
  std::string key;  // the text shown: a phase's or a failure's key
  bool barVisible;
};

// The largest font at which every text keeps to three lines in a window 440 points wide.
constexpr int largestOrdinaryFont = 16;

// Checks the window as it shows the state's text, once the window has taken the size the text
// needs: the relations, the lines, that nothing is cut but as a last resort, and that the window
// has not shrunk since the state before (`previous`, which it updates).
// Returns the window's height then.
int expectState(WindowFixture& fixture, const State& state, int points, const std::string& name,
                QSize& previous) {
  fixture.settle();
  auto& window = *fixture.window;
  auto& widget = window.window();
  auto& status = window.status();
  // Waited for only so that a new size has arrived; the checks below say what is wrong.
  static_cast<void>(QTest::qWaitFor([&] { return testing::relationsHold(window); }, 2000));
  EXPECT_EQ(!window.progressIndicator().isHidden(), state.barVisible) << name;
  testing::expectRelations(window, name);
  // It keeps its size, or grows for a text that needs more, and then to no more than it needs.
  EXPECT_GE(widget.width(), previous.width()) << name;
  EXPECT_GE(widget.height(), previous.height()) << name;
  if (widget.height() > previous.height()) {
    EXPECT_EQ(widget.height(), widget.requiredContentHeight()) << name;
  }
  const bool widened = widget.width() > previous.width();
  previous = widget.size();
  const std::string shown = status.statusText().toStdString();
  if (points <= largestOrdinaryFont) {
    EXPECT_EQ(widget.width(), 440) << name;
    EXPECT_LE(status.displayedLineCount(), 3) << name;
    EXPECT_FALSE(status.isTruncated()) << name << ": the text needs a fourth line: " << shown;
    return widget.height();
  }
  EXPECT_LE(status.displayedLineCount(), 5) << name;
  if (points <= 20) {
    EXPECT_FALSE(status.isTruncated()) << name << ": cut at " << widget.width() << ": " << shown;
  } else if (status.isTruncated()) {
    EXPECT_EQ(widget.width(), widget.widthBound()) << name << ": cut before the window is widest";
    EXPECT_EQ(status.displayedLineCount(), 5) << name << ": cut before five lines";
  }
  // Inside the screen, with its margins.
  const QRect available = widget.screen()->availableGeometry();
  EXPECT_LE(widget.width(), available.width() - 48) << name;
  // No wider than the text or the buttons need: a point less would take a fourth line or leave
  // the buttons no room.
  if (widened && widget.width() > 440 && widget.width() < widget.widthBound()) {
    const bool textNeedsIt = status.lineCountAt(status.width() - 1) > 3;
    const bool buttonsNeedIt = widget.buttonRowGeometry().width() + 48 >= widget.width();
    EXPECT_TRUE(textNeedsIt || buttonsNeedIt) << name << ": " << widget.width() << " wide";
  }
  // More than three lines only once the window is as wide as it gets.
  if (status.displayedLineCount() > 3) {
    EXPECT_EQ(widget.width(), widget.widthBound()) << name;
  }
  return widget.height();
}

class DesktopFontSize : public ::testing::TestWithParam<int> {};

TEST_P(DesktopFontSize, EveryLanguageInEveryStateKeepsTheLayout) {
  const DesktopFont font(GetParam());
  const auto failure = [](InstallerFailure kind) {
    return std::make_exception_ptr(InstallerFailureError(kind, "refused by the test"));
  };
  const int points = GetParam();
  int widest = 0;  // over every language and state
  for (const auto& [language, strings] : shippedTables()) {
    WindowFixture fixture(strings);
    auto& window = fixture.window->window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // ctest runs this program again at other scales: the window is drawn at that ratio.
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    EXPECT_DOUBLE_EQ(window.devicePixelRatioF(), scale.isEmpty() ? 1.0 : scale.toDouble());
    const auto name = [&, language = language](const std::string& key) {
      std::ostringstream text;
      text << language << "/" << key << " at " << GetParam() << " pt, scale "
           << window.devicePixelRatioF();
      return text.str();
    };

    // The room for three lines is kept whatever the text: at ordinary fonts the window does not
    // change its height from one state to the next.
    std::set<int> heights;
    QSize previous;

    // The progress states, with the bar, and the longest download line there is.
    fixture.window->start();
    const auto expect = [&](const State& state, const std::string& stateName) {
      heights.insert(expectState(fixture, state, points, stateName, previous));
      widest = std::max(widest, window.width());
    };
    expect({"checking", true}, name("checking"));
    fixture.installer.report(0, {Progress::downloading(100, 999.9 * 1048576)});
    expect({"downloading", true}, name("downloading"));
    fixture.installer.report(0, {Progress::verifying()});
    expect({"verifying", true}, name("verifying"));
    fixture.installer.report(0, {Progress::installing()});
    expect({"installing", true}, name("installing"));

    // The failure states, without the bar, each after a retry; outdated last, since it turns
    // Retry into the download page's button for good.
    std::vector<InstallerFailure> kinds(allKinds.begin(), allKinds.end());
    std::stable_partition(kinds.begin(), kinds.end(),
                          [](InstallerFailure kind) { return kind != InstallerFailure::outdated; });
    std::size_t attempt = 0;
    for (const auto kind : kinds) {
      if (attempt > 0) {
        fixture.window->retry().click();
        ASSERT_EQ(fixture.installer.attempts(), attempt + 1) << name("retry");
      }
      fixture.installer.complete(attempt++, failure(kind));
      const std::string key(InstallerFailure(kind).localizationKey());
      expect({key, false}, name(key));
      EXPECT_EQ(fixture.statusText(), strings.lookup(key)) << name(key);
    }
    EXPECT_EQ(fixture.window->retry().text().toStdString(), strings.lookup("openDownloadPage"));
    if (points <= largestOrdinaryFont) {
      EXPECT_EQ(heights.size(), 1u) << name("every state");
    }
    // From 16 points three lines need more than 166 points: the window grows.
    if (points >= largestOrdinaryFont) {
      EXPECT_GT(*heights.begin(), 166) << name("every state");
    }
  }
  // At large text the longer failure texts need a wider window; at ordinary fonts none does.
  if (points <= largestOrdinaryFont) {
    EXPECT_EQ(widest, 440) << points << " pt";
  } else if (points >= 20) {
    EXPECT_GT(widest, 440) << points << " pt";
  }
}

INSTANTIATE_TEST_SUITE_P(Points, DesktopFontSize,
                         ::testing::Values(9, 10, 11, 12, 13, 14, 15, 16, 18, 20, 24),
                         [](const auto& point) { return std::to_string(point.param) + "pt"; });

}  // namespace
}  // namespace corvane
