/*
 * Sends keys to the installer window and checks which button they press, or that they press none.
 * A test builds a WindowFixture, brings attempt 0 to the state it wants through the fake
 * installer, sends a key and looks for the effect: a click, a second attempt, an opened page or a
 * termination. A click comes from the event loop after the key call has returned, so expected
 * effects are polled for with eventually, and absent ones are asserted after the loop has run.
 * Launching starts the first attempt, so a count of 1 means no retry and 2 means one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <optional>
#include <vector>

#include "foundation/failure.h"
#include "tests/app/window/window_fixture.h"

namespace corvane {
namespace {

using testing::WindowFixture;

// Shortcuts need an active window, not merely an exposed one, so this waits for activation.
// Attempt 0 is already running when it returns, and callers complete it without starting one. A
// failed wait ends this helper only, since ASSERT_TRUE returns from the function it stands in.
void showAndActivate(InstallerWindow& window) {
  window.applicationDidFinishLaunching();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window.window()));
}

// A shortcut clicks its button after a short animation, so a press is seen through the click.
TEST(Keyboard, ReturnOnlyWhileRetryIsEnabledAndEscapeQuits) {
  WindowFixture fixture;
  showAndActivate(*fixture.window);
  // A spy counts the clicks emitted from its construction on, so it has to exist before the first
  // key is sent.
  QSignalSpy retried(&fixture.window->retry(), &QPushButton::clicked);
  QSignalSpy quitted(&fixture.window->quit(), &QPushButton::clicked);
  // The precondition for Return having no effect: attempt 0 is still running.
  ASSERT_FALSE(fixture.window->retry().isEnabled());

  QTest::keyClick(&fixture.window->window(), Qt::Key_Return);
  QTest::keyClick(&fixture.window->window(), Qt::Key_Escape);
  // Escape's click comes after Return's would have.
  ASSERT_TRUE(testing::eventually([&] { return quitted.count() == 1; }));
  EXPECT_EQ(retried.count(), 0);
  EXPECT_EQ(fixture.installer.attempts(), 1u);
  ASSERT_TRUE(testing::eventually([&] { return fixture.window->isTerminating(); }));

  // Both buttons are disabled now: neither key does anything.
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::failed, "refused by the test")));
  QTest::keyClick(&fixture.window->window(), Qt::Key_Escape);
  QTest::keyClick(&fixture.window->window(), Qt::Key_Return);
  // The two keys above have no effect of their own to wait for. Running the loop until termination
  // is confirmed, and then settling, gives a stray click time to arrive before the counts are
  // read.
  ASSERT_TRUE(testing::eventually([&] { return fixture.application.isTerminationConfirmed(); }));
  fixture.settle();
  // Still the one click from the first Escape.
  EXPECT_EQ(quitted.count(), 1);
  EXPECT_EQ(retried.count(), 0);
}

TEST(Keyboard, ReturnRetriesAfterAFailure) {
  WindowFixture fixture;
  showAndActivate(*fixture.window);
  QSignalSpy retried(&fixture.window->retry(), &QPushButton::clicked);
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::closeApp, "refused by the test")));
  // The failure comes from another thread and reaches the window through the event loop. Retry
  // becoming enabled shows that it has arrived; a Return sent sooner would find the button
  // disabled.
  ASSERT_TRUE(testing::eventually([&] { return fixture.window->retry().isEnabled(); }));

  QTest::keyClick(&fixture.window->window(), Qt::Key_Return);
  ASSERT_TRUE(testing::eventually([&] { return retried.count() == 1; }));
  // Attempt 0 failed and the click began attempt 1, hence two attempts, with Retry disabled again
  // while the second runs.
  EXPECT_EQ(fixture.installer.attempts(), 2u);
  EXPECT_FALSE(fixture.window->retry().isEnabled());
  EXPECT_FALSE(fixture.window->isTerminating());
}

TEST(Keyboard, ReturnOpensTheDownloadPageAfterOutdated) {
  WindowFixture fixture;
  showAndActivate(*fixture.window);
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::outdated, "refused by the test")));
  ASSERT_TRUE(testing::eventually([&] { return fixture.window->retry().isEnabled(); }));
  QTest::keyClick(&fixture.window->window(), Qt::Key_Return);
  ASSERT_TRUE(testing::eventually([&] { return fixture.opened.size() == 1; }));
  EXPECT_EQ(fixture.opened.front(), "https://corvane.app/download");
  // After outdated the same button opens the page in place of retrying, so the count stays at 1.
  EXPECT_EQ(fixture.installer.attempts(), 1u);
}

TEST(Keyboard, KeypadEnterActsAsReturn) {
  WindowFixture fixture;
  showAndActivate(*fixture.window);
  QSignalSpy retried(&fixture.window->retry(), &QPushButton::clicked);
  // While Retry is disabled, Enter does nothing.
  QTest::keyClick(&fixture.window->window(), Qt::Key_Enter, Qt::KeypadModifier);
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::failed, "refused by the test")));
  ASSERT_TRUE(testing::eventually([&] { return fixture.window->retry().isEnabled(); }));
  // Read before the second Enter, so that a click from the first could not be taken for the
  // second's.
  EXPECT_EQ(retried.count(), 0);

  QTest::keyClick(&fixture.window->window(), Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(testing::eventually([&] { return retried.count() == 1; }));
  EXPECT_EQ(fixture.installer.attempts(), 2u);

  // After outdated, Enter opens the download page as Return does.
  fixture.installer.complete(1, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::outdated, "refused by the test")));
  // Retry was disabled again while attempt 1 ran, so this wait does show that the outdated failure
  // has arrived.
  ASSERT_TRUE(testing::eventually([&] { return fixture.window->retry().isEnabled(); }));
  QTest::keyClick(&fixture.window->window(), Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(testing::eventually([&] { return fixture.opened.size() == 1; }));
  EXPECT_EQ(fixture.installer.attempts(), 2u);
}

// The key goes where the desktop sends it: to the widget that has the focus, which hands on what
// it does not use.
void pressOnFocus(InstallerWindow& window, Qt::Key key) {
  // With no focused widget, as after clearFocus, the key goes to the window itself. The tests that
  // pass the window to keyClick directly skip the focused button, so they can't show which button
  // takes the key first.
  QWidget* focused = QApplication::focusWidget();
  QTest::keyClick(focused != nullptr ? focused : &window.window(), key,
                  key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
}

TEST(Keyboard, AfterAFailureTheFocusIsOnWhatComesNext) {
  for (const auto kind : {InstallerFailure::failed, InstallerFailure::closeApp,
                          InstallerFailure::unsupported, InstallerFailure::insufficientSpace,
                          InstallerFailure::permissionDenied, InstallerFailure::outdated}) {
    const std::string name(InstallerFailure(kind).localizationKey());
    WindowFixture fixture;
    showAndActivate(*fixture.window);
    // While the attempt runs, Quit is the one enabled button, and has the focus.
    EXPECT_EQ(QApplication::focusWidget(), &fixture.window->quit()) << name;
    fixture.installer.complete(
        0, std::make_exception_ptr(InstallerFailureError(kind, "refused by the test")));
    // Completing the attempt only queues the result for the main thread; the focus moves once the
    // window has handled it.
    fixture.settle();
    EXPECT_EQ(QApplication::focusWidget(), &fixture.window->retry()) << name;
    // The title follows the kind of failure: closeApp leaves "Try Again", while outdated gives
    // "Open Download Page".
    EXPECT_EQ(fixture.window->retry().title().toStdString(),
              kind == InstallerFailure::outdated ? "Open Download Page" : "Try Again")
        << name;
  }
}

// Return and the keypad's Enter press the button that has the focus, the one a screen reader has
// just named; with no button focused, the second button while it is enabled; while an attempt
// runs, nothing.
TEST(Keyboard, ReturnPressesTheFocusedButton) {
  // Where the test puts the focus before the key; second is the retry button, whichever title it
  // bears.
  enum class Focus { quit, second, none };
  enum class Outcome { quits, retries, opensTheDownloadPage, nothing };
  struct Case {
    const char* name;
    std::optional<InstallerFailure> failure;  // none: the download still runs
    Focus focus;
    Outcome outcome;
  };
  // The rows pair a state and a focus with one outcome. For "failed, on Quit", attempt 0 fails,
  // the focus is moved back to Quit, and the key must give one click on Quit and none on the other
  // button.
  const std::vector<Case> cases = {
      {"failed, on Quit", InstallerFailure::failed, Focus::quit, Outcome::quits},
      {"outdated, on Quit", InstallerFailure::outdated, Focus::quit, Outcome::quits},
      {"failed, on Try Again", InstallerFailure::failed, Focus::second, Outcome::retries},
      {"outdated, on Open Download Page", InstallerFailure::outdated, Focus::second,
       Outcome::opensTheDownloadPage},
      {"failed, no button focused", InstallerFailure::closeApp, Focus::none, Outcome::retries},
      {"outdated, no button focused", InstallerFailure::outdated, Focus::none,
       Outcome::opensTheDownloadPage},
      {"during the download, on Quit", std::nullopt, Focus::quit, Outcome::nothing},
      {"during the download, no button focused", std::nullopt, Focus::none, Outcome::nothing},
  };
  for (const Case& row : cases) {
    // Both keys run through all eight rows, each time with a fresh window, since quitting and
    // outdated leave a window that the next row could not use.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      const std::string name =
          std::string(row.name) + (key == Qt::Key_Return ? ", Return" : ", keypad Enter");
      WindowFixture fixture;
      showAndActivate(*fixture.window);
      fixture.installer.report(0, {InstallerProgress::downloading(42, 3500000)});
      if (row.failure) {
        fixture.installer.complete(
            0, std::make_exception_ptr(InstallerFailureError(*row.failure, "refused by the test")));
      }
      // The failure itself moves the focus to the second button. It must be handled before the
      // focus is set below, or it would override the row's choice; the second button also can't
      // take the focus while it is disabled.
      fixture.settle();
      switch (row.focus) {
        case Focus::quit:
          fixture.window->quit().setFocus(Qt::TabFocusReason);
          break;
        case Focus::second:
          fixture.window->retry().setFocus(Qt::TabFocusReason);
          break;
        case Focus::none:
          // Nothing may have the focus already, and then there is nothing to clear.
          if (QWidget* focused = QApplication::focusWidget()) {
            focused->clearFocus();
          }
          break;
      }
      // Guards the setup: Quit has the focus exactly when the row asks for it. For second and none
      // this shows just that Quit does not have it.
      ASSERT_EQ(QApplication::focusWidget() == &fixture.window->quit(), row.focus == Focus::quit)
          << name;
      QSignalSpy quitted(&fixture.window->quit(), &QPushButton::clicked);
      QSignalSpy pressed(&fixture.window->retry(), &QPushButton::clicked);
      pressOnFocus(*fixture.window, key);
      switch (row.outcome) {
        case Outcome::quits:
          ASSERT_TRUE(testing::eventually([&] { return fixture.window->isTerminating(); })) << name;
          EXPECT_EQ(quitted.count(), 1) << name;
          EXPECT_EQ(pressed.count(), 0) << name;
          break;
        case Outcome::retries:
          ASSERT_TRUE(testing::eventually([&] { return fixture.installer.attempts() == 2; }))
              << name;
          EXPECT_EQ(quitted.count(), 0) << name;
          EXPECT_FALSE(fixture.window->isTerminating()) << name;
          break;
        case Outcome::opensTheDownloadPage:
          ASSERT_TRUE(testing::eventually([&] { return fixture.opened.size() == 1; })) << name;
          EXPECT_EQ(fixture.installer.attempts(), 1u) << name;
          EXPECT_FALSE(fixture.window->isTerminating()) << name;
          break;
        // No later event marks the moment when a click would have come, as Escape's click does in
        // the first test, so this case waits a fixed time.
        case Outcome::nothing:
          // A click would come within a fraction of a second.
          QTest::qWait(400);
          fixture.settle();
          EXPECT_EQ(quitted.count(), 0) << name;
          EXPECT_EQ(pressed.count(), 0) << name;
          EXPECT_FALSE(fixture.window->isTerminating()) << name;
          EXPECT_EQ(fixture.installer.attempts(), 1u) << name;
          break;
      }
    }
  }
}

TEST(Keyboard, NeitherButtonCarriesReturnAsItsKey) {
  WindowFixture fixture;
  // No key is sent here, so the window need not be shown or active; starting it is enough to reach
  // the outdated state.
  fixture.window->start();
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::outdated, "refused by the test")));
  fixture.settle();
  // A window-wide key would press its button before the focused one could take the key.
  EXPECT_TRUE(fixture.window->retry().shortcut().isEmpty());
  // Escape can be window-wide because a focused button has no use of its own for it, unlike
  // Return.
  EXPECT_EQ(fixture.window->quit().shortcut(), QKeySequence(Qt::Key_Escape));
}

TEST(Keyboard, ControlQQuitsThroughTheQuitButton) {
  WindowFixture fixture;
  showAndActivate(*fixture.window);
  QSignalSpy quitted(&fixture.window->quit(), &QPushButton::clicked);
  QTest::keyClick(&fixture.window->window(), Qt::Key_Q, Qt::ControlModifier);
  ASSERT_TRUE(testing::eventually([&] { return fixture.window->isTerminating(); }));
  // The key goes through the button's click and does not terminate the window by another path.
  EXPECT_EQ(quitted.count(), 1);
  EXPECT_TRUE(fixture.installer.stopRequested(0));
  // Once Quit is disabled, Ctrl+Q does nothing more.
  QTest::keyClick(&fixture.window->window(), Qt::Key_Q, Qt::ControlModifier);
  // Without a script the fake leaves an attempt running even when a stop is requested, so the test
  // has to end attempt 0 itself.
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::failed, "refused by the test")));
  ASSERT_TRUE(testing::eventually([&] { return fixture.application.isTerminationConfirmed(); }));
  fixture.settle();
  EXPECT_EQ(quitted.count(), 1);
  // A second pass through quitting would show here as a second cleanup.
  EXPECT_EQ(fixture.installer.cleanups(), 1u);
}

// A shortcut's click arrives a moment after its key; termination can begin in between. The late
// click reaches the button's action, which must do nothing by then.
TEST(Keyboard, AClickThatArrivesAfterTerminationBeganDoesNothing) {
  struct Case {
    const char* name;
    InstallerFailure failure;
    Qt::Key key;
  };
  // The failed and closeApp rows would show a late action as a second attempt, the outdated rows
  // as an opened page. Both are checked for each row.
  for (const Case& row :
       {Case{"retry, Return", InstallerFailure::failed, Qt::Key_Return},
        Case{"retry, keypad Enter", InstallerFailure::closeApp, Qt::Key_Enter},
        Case{"download page, Return", InstallerFailure::outdated, Qt::Key_Return},
        Case{"download page, keypad Enter", InstallerFailure::outdated, Qt::Key_Enter}}) {
    WindowFixture fixture;
    showAndActivate(*fixture.window);
    QSignalSpy clicked(&fixture.window->retry(), &QPushButton::clicked);
    fixture.installer.complete(
        0, std::make_exception_ptr(InstallerFailureError(row.failure, "refused by the test")));
    ASSERT_TRUE(testing::eventually([&] { return fixture.window->retry().isEnabled(); }))
        << row.name;

    QTest::keyClick(&fixture.window->window(), row.key,
                    row.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    // Proves that the key call returned before its click, so that the termination below falls
    // between the two.
    ASSERT_EQ(clicked.count(), 0) << row.name << ": the click is not yet delivered";
    fixture.application.terminate();
    ASSERT_TRUE(fixture.window->isTerminating()) << row.name;
    // The click must still be emitted. Otherwise the checks below would pass because nothing was
    // clicked, and would say nothing about the action's own check for termination.
    ASSERT_TRUE(testing::eventually([&] { return clicked.count() == 1; })) << row.name;
    fixture.settle();
    EXPECT_EQ(fixture.installer.attempts(), 1u) << row.name;
    EXPECT_TRUE(fixture.opened.empty()) << row.name;
    // The late click must not keep the termination from finishing either.
    ASSERT_TRUE(testing::eventually([&] { return fixture.application.isTerminationConfirmed(); }))
        << row.name;
  }
}

TEST(Keyboard, ActionsCalledOnceTerminationBeganDoNothing) {
  for (const InstallerFailure failure : {InstallerFailure::failed, InstallerFailure::outdated}) {
    WindowFixture fixture;
    fixture.window->start();
    fixture.installer.complete(
        0, std::make_exception_ptr(InstallerFailureError(failure, "refused by the test")));
    fixture.settle();
    // Kept for comparison at the end. In the failed round an opening that fails would replace this
    // text with the outdated one; in the outdated round the two texts are the same, and the empty
    // list of opened pages is what tells.
    const std::string shown = fixture.statusText();
    fixture.openerSucceeds = false;
    fixture.application.terminate();
    // Called directly, past the buttons, so that a disabled button can't be what stops them.
    fixture.window->start();
    fixture.window->openDownloadPage();
    fixture.window->retry().click();  // disabled: Qt delivers nothing
    // Emits the signal itself, which runs the connected action even though the button is disabled,
    // as a late click would.
    fixture.window->retry().clicked();
    fixture.settle();
    EXPECT_EQ(fixture.installer.attempts(), 1u);
    EXPECT_TRUE(fixture.opened.empty());
    EXPECT_EQ(fixture.statusText(), shown) << "a failed opening would have shown the outdated text";
  }
}

}  // namespace
}  // namespace corvane
