// Large text on small screens: at 24 and 28 points on screens of 1024 x 768 and 800 x 600 pixels
// (run again by ctest at twice the scale, which leaves 512 x 384 and 400 x 300 points), in every
// shipped language and every state the window shows, the whole window stays on the screen, its
// title bar included, the layout relations hold, and every button shows its whole title. The
// status keeps the lines the screen has room for; a text cut short is whole in the tooltip and
// the accessible description. Each language's outdated window, before and after the download page
// failed to open, is kept as a picture for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QScreen>
#include <QTest>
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

void expectOnScreen(InstallerWindow& window, const std::string& name) {
  auto& widget = window.window();
  const QRect available = widget.screen()->availableGeometry();
  // Waited for only so that a new size and place have arrived; the checks below say what is wrong.
  static_cast<void>(QTest::qWaitFor(
      [&] { return testing::relationsHold(window) && available.contains(widget.frameGeometry()); },
      2000));
  testing::expectRelations(window, name);
  // The frame, title bar included, as the platform reports it.
  EXPECT_TRUE(available.contains(widget.frameGeometry()))
      << name << ": the window at " << widget.frameGeometry().x() << ","
      << widget.frameGeometry().y() << " " << widget.frameGeometry().width() << "x"
      << widget.frameGeometry().height() << " on " << available.width() << "x" << available.height()
      << "; content " << widget.geometry().x() << "," << widget.geometry().y() << " "
      << widget.width() << "x" << widget.height() << ", bound " << widget.heightBound();
  auto& status = window.status();
  EXPECT_LE(status.displayedLineCount(), widget.statusLineBound()) << name;
  if (status.isTruncated()) {
    EXPECT_EQ(status.displayedLineCount(), widget.statusLineBound()) << name;
    EXPECT_EQ(widget.width(), widget.widthBound()) << name << ": cut before the window is widest";
    EXPECT_EQ(status.toolTip(), status.statusText()) << name;
    EXPECT_EQ(status.accessibleDescription(), status.statusText()) << name;
  }
}

// Where the pictures go: a folder of the build tree, one file per screen, scale, size and language.
void keepPicture(QWidget& widget, const std::string& name) {
  const QString folder = QStringLiteral(CORVANE_WINDOW_ARTIFACTS "/small-screen");
  QDir().mkpath(folder);
  QString file = QString::fromStdString(name);
  file.replace(QLatin1Char(' '), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('-'));
  EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + file + QStringLiteral(".png")))
      << name;
}

class SmallScreen : public ::testing::TestWithParam<int> {};

TEST_P(SmallScreen, TheWholeWindowStaysOnTheScreenWithEveryTitleWhole) {
  const DesktopFont font(GetParam());
  const LocaleTables tables = decodeLocaleTables(testing::readFile(CORVANE_INSTALLER_LOCALES));
  const auto failure = [](InstallerFailure kind) {
    return std::make_exception_ptr(InstallerFailureError(kind, "refused by the test"));
  };
  for (const auto& [language, strings] : tables) {
    WindowFixture fixture(strings);
    fixture.openerSucceeds = false;
    auto& window = fixture.window->window();
    fixture.window->applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QScreen& screen = *window.screen();
    std::ostringstream prefix;
    prefix << screen.name().toStdString() << " " << window.devicePixelRatioF() << "x " << GetParam()
           << "pt " << language;
    const auto name = [&](const std::string& state) { return prefix.str() + " " + state; };

    expectOnScreen(*fixture.window, name("checking"));
    fixture.installer.report(0, {Progress::downloading(100, 999.9 * 1048576)});
    fixture.settle();
    expectOnScreen(*fixture.window, name("downloading"));
    std::size_t attempt = 0;
    for (const auto kind : {InstallerFailure::failed, InstallerFailure::closeApp,
                            InstallerFailure::unsupported, InstallerFailure::insufficientSpace,
                            InstallerFailure::permissionDenied, InstallerFailure::outdated}) {
      if (attempt > 0) {
        fixture.window->retry().click();
        ASSERT_EQ(fixture.installer.attempts(), attempt + 1);
      }
      fixture.installer.complete(attempt++, failure(kind));
      fixture.settle();
      expectOnScreen(*fixture.window, name(std::string(InstallerFailure(kind).localizationKey())));
    }
    keepPicture(window, name("outdated"));
    fixture.window->retry().click();
    fixture.settle();
    expectOnScreen(*fixture.window, name("download page unopened"));
    EXPECT_TRUE(fixture.window->status().statusText().endsWith(
        QStringLiteral("https://corvane.app/download")));
    keepPicture(window, name("download page unopened"));
  }
}

INSTANTIATE_TEST_SUITE_P(Points, SmallScreen, ::testing::Values(24, 28),
                         [](const auto& point) { return std::to_string(point.param) + "pt"; });

}  // namespace
}  // namespace corvane
