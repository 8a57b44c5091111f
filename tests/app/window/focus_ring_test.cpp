// The keyboard focus as the eye meets it: from the moment the window shows, the focused button is
// marked by a ring that stands at least 3:1 against what it is drawn on, found by comparing the
// pictures of the same button with and without the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QTest>

#include "app/window/colour_contrast.h"
#include "tests/app/window/window_fixture.h"

namespace corvane {
namespace {

using testing::WindowFixture;

TEST(ColourContrast, RatiosOfKnownPairs) {
  struct Case {
    QColor first;
    QColor second;
    double ratio;
  };
  for (const Case& row : {Case{Qt::black, Qt::white, 21.0}, Case{Qt::white, Qt::black, 21.0},
                          Case{QColor("#777777"), QColor("#777777"), 1.0},
                          // A thin light-blue ring on a light-grey button: too faint.
                          Case{QColor("#79A7C3"), QColor("#EFEFEF"), 2.25},
                          Case{QColor("#308CC6"), QColor("#EFEFEF"), 3.21}}) {
    EXPECT_NEAR(contrastRatio(row.first, row.second), row.ratio, 0.01)
        << row.first.name().toStdString() << " on " << row.second.name().toStdString();
  }
}

TEST(FocusRing, TheColourStandsOutAgainstTheButtonInAnyPalette) {
  QPalette faint = QApplication::palette();
  faint.setColor(QPalette::Highlight, QColor("#79A7C3"));
  faint.setColor(QPalette::Button, QColor("#EFEFEF"));
  QPalette dark;
  dark.setColor(QPalette::Button, QColor("#353535"));
  dark.setColor(QPalette::ButtonText, Qt::white);
  dark.setColor(QPalette::Highlight, QColor("#2A82DA"));
  QPalette sameAsFace = QApplication::palette();
  sameAsFace.setColor(QPalette::Highlight, sameAsFace.color(QPalette::Button));
  for (const QPalette& palette : {QApplication::palette(), faint, dark, sameAsFace}) {
    const QColor ring = InstallerButton::focusRingColour(palette);
    EXPECT_GE(contrastRatio(ring, palette.color(QPalette::Button)), 3.0)
        << ring.name().toStdString() << " on "
        << palette.color(QPalette::Button).name().toStdString();
  }
  // Where the highlight already stands out, it is the ring's colour.
  QPalette strong = QApplication::palette();
  strong.setColor(QPalette::Button, Qt::white);
  strong.setColor(QPalette::Highlight, QColor("#003399"));
  EXPECT_EQ(InstallerButton::focusRingColour(strong), QColor("#003399"));
}

// The pixels of `button` as the window shows it.
QImage pictureOf(QPushButton& button) {
  return button.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(FocusRing, QuitShowsItsFocusFromTheStartAt3To1) {
  WindowFixture fixture;
  fixture.window->applicationDidFinishLaunching();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&fixture.window->window()));
  auto& quit = fixture.window->quit();
  // No key has been pressed: the focus came with the window.
  ASSERT_EQ(QApplication::focusWidget(), &quit);
  const QImage focused = pictureOf(quit);
  quit.clearFocus();
  ASSERT_FALSE(quit.hasFocus());
  const QImage unfocused = pictureOf(quit);
  ASSERT_EQ(focused.size(), unfocused.size());

  // Every pixel the focus changes by at least 3:1 belongs to the ring; together they go round the
  // button, at least one device pixel deep all the way.
  int marked = 0;
  int top = focused.height();
  int bottom = -1;
  int left = focused.width();
  int right = -1;
  for (int y = 0; y < focused.height(); ++y) {
    for (int x = 0; x < focused.width(); ++x) {
      if (contrastRatio(QColor(focused.pixel(x, y)), QColor(unfocused.pixel(x, y))) >= 3.0) {
        ++marked;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  const int perimeter = 2 * (focused.width() + focused.height());
  EXPECT_GE(marked, perimeter * 3 / 4) << marked << " pixels stand out 3:1, round " << perimeter;
  // It goes round the whole button, inside its edge.
  EXPECT_LE(left, focused.width() / 8);
  EXPECT_GE(right, focused.width() * 7 / 8);
  EXPECT_LE(top, focused.height() / 4);
  EXPECT_GE(bottom, focused.height() * 3 / 4);
  // Kept for a person to look at.
  const QString folder = QStringLiteral(CORVANE_WINDOW_ARTIFACTS);
  QDir().mkpath(folder);
  focused.save(folder + QStringLiteral("/focus-ring-focused.png"));
  unfocused.save(folder + QStringLiteral("/focus-ring-unfocused.png"));
}

}  // namespace
}  // namespace corvane
