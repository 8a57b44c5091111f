// What assistive technology learns of the window in process, through Qt's accessibility layer: the
// roles, names and values of its objects. Qt hands events to a bridge only where the desktop's
// accessibility bus is there: the announcements, the same tree on the bus and what a screen reader
// speaks are tested in tests/app/a11y.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QTest>

#include "tests/app/window/window_fixture.h"

namespace corvane {
namespace {

using testing::WindowFixture;
using Progress = InstallerProgress;

TEST(Accessibility, RolesAndNamesOfTheWindowAndItsControls) {
  WindowFixture fixture;
  auto& window = fixture.window->window();
  fixture.window->applicationDidFinishLaunching();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(&window);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->role(), QAccessible::Window);
  EXPECT_EQ(frame->text(QAccessible::Name).toStdString(), "Corvane Installer");

  QAccessibleInterface* status = QAccessible::queryAccessibleInterface(&fixture.window->status());
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->role(), QAccessible::StaticText);
  EXPECT_EQ(status->text(QAccessible::Name).toStdString(), "Preparing…");
  EXPECT_EQ(status->parent()->object(), &window);

  // The notification that announces. No assistive technology listens here (no bridge to an
  // accessibility bus): the first status waits, unseen, for one to come.
  auto& announcer = window.announcer();
  QAccessibleInterface* notification = QAccessible::queryAccessibleInterface(&announcer);
  ASSERT_NE(notification, nullptr);
  EXPECT_EQ(notification->role(), QAccessible::Notification);
  ASSERT_FALSE(QAccessible::isActive());
  EXPECT_TRUE(announcer.isWaiting());
  EXPECT_EQ(announcer.lastText().toStdString(), "Preparing…");
  EXPECT_FALSE(announcer.isVisible());
  EXPECT_EQ(announcer.size(), QSize(0, 0));
  EXPECT_EQ(announcer.focusPolicy(), Qt::NoFocus);

  QAccessibleInterface* bar =
      QAccessible::queryAccessibleInterface(&fixture.window->progressIndicator());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
  ASSERT_NE(bar->valueInterface(), nullptr);
  fixture.installer.report(0, {Progress::downloading(42, 3500000)});
  fixture.settle();
  // Its own short name, whatever the status; the percentage is its value.
  EXPECT_EQ(bar->text(QAccessible::Name).toStdString(), "Download progress");
  EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 42);
  EXPECT_EQ(bar->valueInterface()->maximumValue().toInt(), 100);

  for (QPushButton* button : {&fixture.window->quit(), &fixture.window->retry()}) {
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->role(), QAccessible::Button);
    EXPECT_FALSE(control->text(QAccessible::Name).isEmpty());
  }
}

}  // namespace
}  // namespace corvane
