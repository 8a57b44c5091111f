// The window as desktops show it: at system fonts from 9 to 16 points (and, run again by ctest,
// at 1.5 and 2 times scale), in every shipped language, in every state it shows, the status keeps
// to three lines and the layout relations hold; the window grows in height where three lines need
// more room than 166 points leave, never in width.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QTest>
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
  auto tables = decodeLocaleTables(testing::readFile(CORVANE_INSTALLER_LOCALES));
  EXPECT_TRUE(tables) << "Locales.json does not decode";
  return tables.value_or(LocaleTables{});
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

// Checks the window as it shows the state's text: three lines at most, nothing cut, the
// relations held once the window has taken the size the text needs.
// Returns the window's height then.
int expectState(WindowFixture& fixture, const State& state, const std::string& name) {
  fixture.settle();
  auto& window = *fixture.window;
  // Waited for only so that a new size has arrived; the checks below say what is wrong.
  static_cast<void>(QTest::qWaitFor([&] { return testing::relationsHold(window); }, 2000));
  EXPECT_EQ(!window.progressIndicator().isHidden(), state.barVisible) << name;
  EXPECT_LE(window.status().displayedLineCount(), 3) << name;
  EXPECT_FALSE(window.status().isTruncated())
      << name << ": the text needs a fourth line: " << window.status().statusText().toStdString();
  testing::expectRelations(window, name);
  EXPECT_EQ(window.window().height(), window.window().requiredContentHeight()) << name;
  return window.window().height();
}

class DesktopFontSize : public ::testing::TestWithParam<int> {};

TEST_P(DesktopFontSize, EveryLanguageInEveryStateKeepsTheLayout) {
  const DesktopFont font(GetParam());
  const auto failure = [](InstallerFailure kind) {
    return std::make_exception_ptr(InstallerFailureError(kind));
  };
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

    // The room for three lines is kept whatever the text: the window does not change its height
    // from one state to the next.
    std::set<int> heights;

    // The progress states, with the bar, and the longest download line there is.
    fixture.window->start();
    heights.insert(expectState(fixture, {"checking", true}, name("checking")));
    fixture.installer.report(0, {Progress::downloading(100, 999.9 * 1048576)});
    heights.insert(expectState(fixture, {"downloading", true}, name("downloading")));
    fixture.installer.report(0, {Progress::verifying()});
    heights.insert(expectState(fixture, {"verifying", true}, name("verifying")));
    fixture.installer.report(0, {Progress::installing()});
    heights.insert(expectState(fixture, {"installing", true}, name("installing")));

    // The failure states, without the bar, each after a retry; outdated last, since it turns
    // Retry into the download page's button for good.
    std::size_t attempt = 0;
    for (const auto kind : {InstallerFailure::failed, InstallerFailure::closeApp,
                            InstallerFailure::unsupported, InstallerFailure::insufficientSpace,
                            InstallerFailure::permissionDenied, InstallerFailure::outdated}) {
      if (attempt > 0) {
        fixture.window->retry().click();
        ASSERT_EQ(fixture.installer.attempts(), attempt + 1) << name("retry");
      }
      fixture.installer.complete(attempt++, failure(kind));
      const std::string key(InstallerFailure(kind).localizationKey());
      heights.insert(expectState(fixture, {key, false}, name(key)));
      EXPECT_EQ(fixture.statusText(), strings.lookup(key)) << name(key);
    }
    EXPECT_EQ(fixture.window->retry().text().toStdString(), strings.lookup("openDownloadPage"));
    EXPECT_EQ(heights.size(), 1u) << name("every state");
    // At the largest desktop font three lines need more than 166 points: the window grows.
    if (GetParam() == 16) {
      EXPECT_GT(*heights.begin(), 166) << name("every state");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Points, DesktopFontSize, ::testing::Range(9, 17),
                         [](const auto& point) { return std::to_string(point.param) + "pt"; });

}  // namespace
}  // namespace corvane
