/*
 * Checks that the ways to quit share one path: the Quit button, terminate(), a signal, closing the
 * window and a finished installation. A running attempt is cancelled and waited for, then cleanup
 * runs, then the application confirms. The helpers follow that order on attempt 0: start a
 * download, check that termination is waiting, end the attempt and compare the log. The
 * installer's event log proves the order, which is why the confirmation is written into it as
 * well.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <QSignalSpy>
#include <QTest>

#include "foundation/errors.h"
#include "foundation/failure.h"
#include "tests/app/window/window_fixture.h"

namespace corvane {
namespace {

using testing::WindowFixture;
using Progress = InstallerProgress;
using Events = std::vector<std::string>;

// The application's confirmation, in the installer's log, so that its order shows.
void logConfirmation(WindowFixture& fixture) {
  // Connect before anything can confirm, or the last log entry is lost. The lambda refers to the
  // fixture, so it is valid only while the fixture lives.
  QObject::connect(&fixture.application, &platform::Application::terminationConfirmed,
                   [&fixture] { fixture.installer.log("confirmed"); });
}

// The 42% set here is what the two helpers below expect to find unchanged. A failed assertion
// returns from this helper, not from the calling test.
void startDownloading(WindowFixture& fixture) {
  fixture.window->start();
  fixture.installer.report(0, {Progress::downloading(42)});
  fixture.settle();
  ASSERT_EQ(fixture.statusText(), "Downloading Corvane… 42%");
}

// While the attempt runs, termination waits: cancellation is requested, nothing else happens.
void expectWaitingForTheAttempt(WindowFixture& fixture) {
  // Needs a download begun by startDownloading and a termination already under way, since it does
  // not wait for the latter itself.
  EXPECT_TRUE(fixture.window->isTerminating());
  EXPECT_FALSE(fixture.window->retry().isEnabled());
  EXPECT_FALSE(fixture.window->quit().isEnabled());
  EXPECT_TRUE(fixture.installer.stopRequested(0));
  // Gives a premature cleanup or confirmation the chance to happen before the checks that neither
  // did.
  fixture.settle();
  EXPECT_EQ(fixture.installer.cleanups(), 0u);
  EXPECT_FALSE(fixture.application.isTerminationConfirmed());
  EXPECT_TRUE(fixture.application.isTerminationPending());
  // What was shown stays.
  EXPECT_EQ(fixture.statusText(), "Downloading Corvane… 42%");
  EXPECT_FALSE(fixture.window->progressIndicator().isHidden());
  EXPECT_EQ(fixture.window->progressIndicator().value(), 42);
}

// Lets the cancelled attempt end, which is what termination was waiting for. The comparison covers
// the whole log, so a second cleanup, another attempt or a confirmation ahead of the cleanup fails
// it.
void endCancelledAttemptAndExpectConfirmation(WindowFixture& fixture) {
  fixture.installer.complete(0, std::make_exception_ptr(CancellationError()));
  ASSERT_TRUE(testing::eventually([&] { return fixture.application.isTerminationConfirmed(); }));
  EXPECT_EQ(fixture.installer.events(),
            (Events{"install 0", "cancel 0", "end 0", "cleanup", "confirmed"}));
  // The cancelled attempt's end is not shown as a failure.
  EXPECT_EQ(fixture.statusText(), "Downloading Corvane… 42%");
  EXPECT_FALSE(fixture.window->retry().isEnabled());
}

TEST(Termination, QuitWhileDownloadingWaitsForTheAttemptThenCleansUp) {
  WindowFixture fixture;
  logConfirmation(fixture);
  startDownloading(fixture);
  fixture.window->quit().click();
  // requestQuit() returns at once; the request comes on a later turn.
  EXPECT_FALSE(fixture.window->isTerminating());
  // From the click on, the loop has to turn before the request arrives; terminate(), used in a
  // later test, takes effect within the call.
  ASSERT_TRUE(testing::eventually([&] { return fixture.window->isTerminating(); }));
  expectWaitingForTheAttempt(fixture);
  // Late values of the cancelled attempt are dropped.
  fixture.installer.report(0, {Progress::downloading(43)});
  endCancelledAttemptAndExpectConfirmation(fixture);
}

TEST(Termination, QuitAfterAFailureCleansUpAtOnce) {
  WindowFixture fixture;
  logConfirmation(fixture);
  fixture.window->start();
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::failed, "refused by the test")));
  fixture.settle();
  fixture.window->requestQuit();
  ASSERT_TRUE(testing::eventually([&] { return fixture.application.isTerminationConfirmed(); }));
  // No "cancel 0" here: the attempt had ended by itself, so there was nothing left to stop or wait
  // for.
  EXPECT_EQ(fixture.installer.events(), (Events{"install 0", "end 0", "cleanup", "confirmed"}));
  EXPECT_EQ(fixture.statusText(), "Corvane couldn't be installed.");
  EXPECT_FALSE(fixture.window->retry().isEnabled());
  EXPECT_FALSE(fixture.window->quit().isEnabled());
}

TEST(Termination, SuccessEndsByTheSamePathWithoutWaiting) {
  WindowFixture fixture;
  logConfirmation(fixture);
  fixture.window->start();
  fixture.installer.report(0, {Progress::installing()});
  fixture.installer.complete(0);
  ASSERT_TRUE(testing::eventually([&] { return fixture.application.isTerminationConfirmed(); }));
  // The same log as after a failure, though nobody asked to quit; the successful end does so
  // itself.
  EXPECT_EQ(fixture.installer.events(), (Events{"install 0", "end 0", "cleanup", "confirmed"}));
  EXPECT_EQ(fixture.statusText(), "Installing…");
}

TEST(Termination, ALaterRequestStartsNothing) {
  WindowFixture fixture;
  logConfirmation(fixture);
  // Counts the signal separately, because the log comparison happens before the final terminate()
  // below.
  QSignalSpy confirmations(&fixture.application, &platform::Application::terminationConfirmed);
  startDownloading(fixture);
  fixture.application.terminate();
  EXPECT_TRUE(fixture.window->isTerminating());
  // Repeated requests while the first is waiting must neither cancel again nor clean up early; the
  // log compared at the end allows one "cancel 0".
  fixture.application.terminate();
  fixture.window->requestQuit();
  fixture.settle();
  // Retry and start do nothing either.
  fixture.window->retry().click();
  fixture.window->start();
  EXPECT_EQ(fixture.installer.attempts(), 1u);
  expectWaitingForTheAttempt(fixture);
  endCancelledAttemptAndExpectConfirmation(fixture);
  // A request after the confirmation must not confirm or clean up a second time.
  fixture.application.terminate();
  fixture.settle();
  EXPECT_EQ(confirmations.count(), 1);
  EXPECT_EQ(fixture.installer.cleanups(), 1u);
}

TEST(Termination, SignalsTakeTheSamePath) {
  // Each signal gets a fresh fixture, because a termination cannot be taken back. The raise is
  // survivable only while the fixture's handler is installed: by default these signals end the
  // process.
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    WindowFixture fixture;
    logConfirmation(fixture);
    startDownloading(fixture);
    // Delivered to this process, through the handler and its pipe, to the loop.
    ASSERT_EQ(::raise(number), 0);
    // The handler merely passes the signal on, so the loop must turn before termination begins.
    ASSERT_TRUE(testing::eventually([&] { return fixture.window->isTerminating(); })) << number;
    expectWaitingForTheAttempt(fixture);
    ASSERT_EQ(::raise(number), 0);  // a second signal changes nothing
    fixture.settle();
    EXPECT_EQ(fixture.installer.cleanups(), 0u);
    endCancelledAttemptAndExpectConfirmation(fixture);
  }
}

TEST(Termination, ACloseRequestTakesTheSamePathAndKeepsTheWindow) {
  WindowFixture fixture;
  logConfirmation(fixture);
  auto& window = fixture.window->window();
  window.show();
  // The window has to be really on show, or its staying visible after the close request would
  // prove nothing.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  startDownloading(fixture);
  // close() returns false because the window refuses the event and starts termination instead; the
  // window is still needed to show the attempt's state.
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  expectWaitingForTheAttempt(fixture);
  endCancelledAttemptAndExpectConfirmation(fixture);
  EXPECT_TRUE(window.isVisible());
}

TEST(Termination, ConfirmationEndsTheRunningLoop) {
  WindowFixture fixture;
  logConfirmation(fixture);
  // The script is set before run(), which does not return until the application quits, so nothing
  // could be reported by hand in between. The null error makes the scripted attempt succeed.
  fixture.installer.setScript({{Progress::checking(), Progress::downloading(100),
                                Progress::verifying(), Progress::installing()},
                               nullptr});
  // Launching starts the attempt, which succeeds; the installer then quits by itself.
  EXPECT_EQ(fixture.application.run(), 0);
  EXPECT_EQ(fixture.installer.events(), (Events{"install 0", "end 0", "cleanup", "confirmed"}));
  EXPECT_EQ(fixture.statusText(), "Installing…");
}

}  // namespace
}  // namespace corvane
