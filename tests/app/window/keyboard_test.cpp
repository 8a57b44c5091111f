#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "foundation/failure.h"
#include "tests/app/window/window_fixture.h"

namespace corvane {
namespace {

using testing::WindowFixture;

void showAndActivate(InstallerWindow& window) {
  window.applicationDidFinishLaunching();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window.window()));
}

// A shortcut clicks its button after a short animation, so a press is seen through the click.
TEST(Keyboard, ReturnOnlyWhileRetryIsEnabledAndEscapeQuits) {
  WindowFixture fixture;
  showAndActivate(*fixture.window);
  QSignalSpy retried(&fixture.window->retry(), &QPushButton::clicked);
  QSignalSpy quitted(&fixture.window->quit(), &QPushButton::clicked);
  ASSERT_FALSE(fixture.window->retry().isEnabled());

  QTest::keyClick(&fixture.window->window(), Qt::Key_Return);
  QTest::keyClick(&fixture.window->window(), Qt::Key_Escape);
  // Escape's click comes after Return's would have.
  ASSERT_TRUE(testing::eventually([&] { return quitted.count() == 1; }));
  EXPECT_EQ(retried.count(), 0);
  EXPECT_EQ(fixture.installer.attempts(), 1u);
  ASSERT_TRUE(testing::eventually([&] { return fixture.window->isTerminating(); }));

  // Both buttons are disabled now: neither key does anything.
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(InstallerFailure::failed)));
  QTest::keyClick(&fixture.window->window(), Qt::Key_Escape);
  QTest::keyClick(&fixture.window->window(), Qt::Key_Return);
  ASSERT_TRUE(testing::eventually([&] { return fixture.application.isTerminationConfirmed(); }));
  fixture.settle();
  EXPECT_EQ(quitted.count(), 1);
  EXPECT_EQ(retried.count(), 0);
}

TEST(Keyboard, ReturnRetriesAfterAFailure) {
  WindowFixture fixture;
  showAndActivate(*fixture.window);
  QSignalSpy retried(&fixture.window->retry(), &QPushButton::clicked);
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(InstallerFailure::closeApp)));
  ASSERT_TRUE(testing::eventually([&] { return fixture.window->retry().isEnabled(); }));

  QTest::keyClick(&fixture.window->window(), Qt::Key_Return);
  ASSERT_TRUE(testing::eventually([&] { return retried.count() == 1; }));
  EXPECT_EQ(fixture.installer.attempts(), 2u);
  EXPECT_FALSE(fixture.window->retry().isEnabled());
  EXPECT_FALSE(fixture.window->isTerminating());
}

TEST(Keyboard, ReturnOpensTheDownloadPageAfterOutdated) {
  WindowFixture fixture;
  showAndActivate(*fixture.window);
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(InstallerFailure::outdated)));
  ASSERT_TRUE(testing::eventually([&] { return fixture.window->retry().isEnabled(); }));
  QTest::keyClick(&fixture.window->window(), Qt::Key_Return);
  ASSERT_TRUE(testing::eventually([&] { return fixture.opened.size() == 1; }));
  EXPECT_EQ(fixture.opened.front(), "https://corvane.app/download");
  EXPECT_EQ(fixture.installer.attempts(), 1u);
}

}  // namespace
}  // namespace corvane
