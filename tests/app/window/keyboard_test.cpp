/*
 * Sends key presses to the window and follows them through a button's click to a new attempt, the
 * download page or termination. Launching begins attempt 0; most tests end it with a failure,
 * which enables Retry, and then press a key. Signal spies count the clicks, while the fixture's
 * installer, its list of opened pages and its application show what a click led to. Clicks arrive
 * later than their keys, so a test runs the event loop before it counts. The last two tests
 * terminate the application directly, to see that late clicks and direct calls have no effect.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "foundation/failure.h"
#include "tests/app/window/window_fixture.h"

namespace corvane {
namespace {

using testing::WindowFixture;

// Waits for the window to be active, not just exposed, because its shortcuts answer only then. A
// failed ASSERT here ends this helper but not the test that called it.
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
  // Attempt 0 is still running, so Return has no enabled button to click.
  ASSERT_FALSE(fixture.window->retry().isEnabled());

  QTest::keyClick(&fixture.window->window(), Qt::Key_Return);
  QTest::keyClick(&fixture.window->window(), Qt::Key_Escape);
  // Escape's click comes after Return's would have.
  ASSERT_TRUE(testing::eventually([&] { return quitted.count() == 1; }));
  EXPECT_EQ(retried.count(), 0);
  // The one attempt is the one begun at launch; Return added none.
  EXPECT_EQ(fixture.installer.attempts(), 1u);
  ASSERT_TRUE(testing::eventually([&] { return fixture.window->isTerminating(); }));

  // Both buttons are disabled now: neither key does anything.
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::failed, "refused by the test")));
  QTest::keyClick(&fixture.window->window(), Qt::Key_Escape);
  QTest::keyClick(&fixture.window->window(), Qt::Key_Return);
  ASSERT_TRUE(testing::eventually([&] { return fixture.application.isTerminationConfirmed(); }));
  // Lets work already posted to the main thread finish before the final counts are read.
  fixture.settle();
  EXPECT_EQ(quitted.count(), 1);
  EXPECT_EQ(retried.count(), 0);
}

TEST(Keyboard, ReturnRetriesAfterAFailure) {
  WindowFixture fixture;
  showAndActivate(*fixture.window);
  QSignalSpy retried(&fixture.window->retry(), &QPushButton::clicked);
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::closeApp, "refused by the test")));
  // The failure is delivered from another thread. The key has to wait until the button is enabled,
  // or its shortcut would do nothing.
  ASSERT_TRUE(testing::eventually([&] { return fixture.window->retry().isEnabled(); }));

  QTest::keyClick(&fixture.window->window(), Qt::Key_Return);
  ASSERT_TRUE(testing::eventually([&] { return retried.count() == 1; }));
  // Attempt 0 came from the launch and attempt 1 from the key. Attempt 1 is still open, which is
  // why Retry is disabled again.
  EXPECT_EQ(fixture.installer.attempts(), 2u);
  EXPECT_FALSE(fixture.window->retry().isEnabled());
  EXPECT_FALSE(fixture.window->isTerminating());
}

// The same key and button as for a retry, but after this failure the click opens a page: the
// attempts stay at one.
TEST(Keyboard, ReturnOpensTheDownloadPageAfterOutdated) {
  WindowFixture fixture;
  showAndActivate(*fixture.window);
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::outdated, "refused by the test")));
  ASSERT_TRUE(testing::eventually([&] { return fixture.window->retry().isEnabled(); }));
  QTest::keyClick(&fixture.window->window(), Qt::Key_Return);
  ASSERT_TRUE(testing::eventually([&] { return fixture.opened.size() == 1; }));
  EXPECT_EQ(fixture.opened.front(), "https://corvane.app/download");
  EXPECT_EQ(fixture.installer.attempts(), 1u);
}

// Qt gives the keypad's Enter a key code of its own, so a shortcut for Return alone would not
// answer to it.
TEST(Keyboard, KeypadEnterActsAsReturn) {
  WindowFixture fixture;
  showAndActivate(*fixture.window);
  QSignalSpy retried(&fixture.window->retry(), &QPushButton::clicked);
  // While Retry is disabled, Enter does nothing.
  QTest::keyClick(&fixture.window->window(), Qt::Key_Enter, Qt::KeypadModifier);
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::failed, "refused by the test")));
  ASSERT_TRUE(testing::eventually([&] { return fixture.window->retry().isEnabled(); }));
  // Retry is enabled by now, and the Enter pressed before that has not been carried over as a
  // click.
  EXPECT_EQ(retried.count(), 0);

  QTest::keyClick(&fixture.window->window(), Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(testing::eventually([&] { return retried.count() == 1; }));
  EXPECT_EQ(fixture.installer.attempts(), 2u);

  // After outdated, Enter opens the download page as Return does.
  fixture.installer.complete(1, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::outdated, "refused by the test")));
  ASSERT_TRUE(testing::eventually([&] { return fixture.window->retry().isEnabled(); }));
  QTest::keyClick(&fixture.window->window(), Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(testing::eventually([&] { return fixture.opened.size() == 1; }));
  // Still two: the last Enter opened the page and began no third attempt.
  EXPECT_EQ(fixture.installer.attempts(), 2u);
}

TEST(Keyboard, ControlQQuitsThroughTheQuitButton) {
  WindowFixture fixture;
  showAndActivate(*fixture.window);
  QSignalSpy quitted(&fixture.window->quit(), &QPushButton::clicked);
  QTest::keyClick(&fixture.window->window(), Qt::Key_Q, Qt::ControlModifier);
  ASSERT_TRUE(testing::eventually([&] { return fixture.window->isTerminating(); }));
  // The count shows that Ctrl+Q goes through the button's click instead of ending the application
  // by a path of its own.
  EXPECT_EQ(quitted.count(), 1);
  EXPECT_TRUE(fixture.installer.stopRequested(0));
  // Once Quit is disabled, Ctrl+Q does nothing more.
  QTest::keyClick(&fixture.window->window(), Qt::Key_Q, Qt::ControlModifier);
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::failed, "refused by the test")));
  ASSERT_TRUE(testing::eventually([&] { return fixture.application.isTerminationConfirmed(); }));
  fixture.settle();
  EXPECT_EQ(quitted.count(), 1);
  // One cleanup for the whole quit, although the keys were pressed twice.
  EXPECT_EQ(fixture.installer.cleanups(), 1u);
}

// A shortcut's click arrives a moment after its key; termination can begin in between. The late
// click reaches the button's action, which must do nothing by then.
TEST(Keyboard, AClickThatArrivesAfterTerminationBeganDoesNothing) {
  struct Case {
    const char* name;
    // Selects what the click would do: outdated opens the download page, the other two retry.
    InstallerFailure failure;
    Qt::Key key;
  };
  for (const Case& row :
       {Case{"retry, Return", InstallerFailure::failed, Qt::Key_Return},
        Case{"retry, keypad Enter", InstallerFailure::closeApp, Qt::Key_Enter},
        Case{"download page, Return", InstallerFailure::outdated, Qt::Key_Return},
        Case{"download page, keypad Enter", InstallerFailure::outdated, Qt::Key_Enter}}) {
    // A new fixture for each row, since each row ends with its application terminated.
    WindowFixture fixture;
    showAndActivate(*fixture.window);
    QSignalSpy clicked(&fixture.window->retry(), &QPushButton::clicked);
    fixture.installer.complete(
        0, std::make_exception_ptr(InstallerFailureError(row.failure, "refused by the test")));
    ASSERT_TRUE(testing::eventually([&] { return fixture.window->retry().isEnabled(); }))
        << row.name;

    QTest::keyClick(&fixture.window->window(), row.key,
                    row.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    // The case rests on this order: had the click come before terminate, it would rightly have
    // started an attempt or opened the page. Nothing that runs the event loop may be put between
    // the key and terminate.
    ASSERT_EQ(clicked.count(), 0) << row.name << ": the click is not yet delivered";
    // Called directly, because Escape would quit through a click that is itself delayed.
    fixture.application.terminate();
    ASSERT_TRUE(fixture.window->isTerminating()) << row.name;
    // The click has to be seen to arrive; otherwise the checks below would pass merely because
    // nothing had happened yet.
    ASSERT_TRUE(testing::eventually([&] { return clicked.count() == 1; })) << row.name;
    fixture.settle();
    EXPECT_EQ(fixture.installer.attempts(), 1u) << row.name;
    EXPECT_TRUE(fixture.opened.empty()) << row.name;
    ASSERT_TRUE(testing::eventually([&] { return fixture.application.isTerminationConfirmed(); }))
        << row.name;
  }
}

TEST(Keyboard, ActionsCalledOnceTerminationBeganDoNothing) {
  for (const InstallerFailure failure : {InstallerFailure::failed, InstallerFailure::outdated}) {
    WindowFixture fixture;
    // No key is sent in this test, so the window need not be shown or active.
    fixture.window->start();
    fixture.installer.complete(
        0, std::make_exception_ptr(InstallerFailureError(failure, "refused by the test")));
    fixture.settle();
    const std::string shown = fixture.statusText();
    // Makes an opening that gets through visible in the text too. That helps in the failed case;
    // after outdated the text would be the same, and the empty list of opened pages is what tells.
    fixture.openerSucceeds = false;
    fixture.application.terminate();
    fixture.window->start();
    fixture.window->openDownloadPage();
    fixture.window->retry().click();  // disabled: Qt delivers nothing
    // Emits the signal itself, which a disabled button does not prevent, so the connected action
    // runs and has to refuse on its own.
    fixture.window->retry().clicked();
    fixture.settle();
    EXPECT_EQ(fixture.installer.attempts(), 1u);
    EXPECT_TRUE(fixture.opened.empty());
    EXPECT_EQ(fixture.statusText(), shown) << "a failed opening would have shown the outdated text";
  }
}

}  // namespace
}  // namespace corvane
