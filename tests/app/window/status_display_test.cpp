/*
 * Runs the installer window against a scripted installer and compares the status text, the bar and
 * Retry's enabled state with what each sequence of events should leave behind. A test starts the
 * window, which opens attempt 0, then feeds reports or an end to an attempt by its index, settles
 * the fixture and reads the widgets back into one Display. Progress, failure, retry, success, the
 * download page and missing strings are covered this way. The index matters: a report sent under
 * an attempt that has ended must not alter the window, even while a newer attempt runs.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/errors.h"
#include "foundation/failure.h"
#include "platform/url/url_loading_error.h"
#include "tests/app/window/window_fixture.h"

namespace corvane {
namespace {

using testing::WindowFixture;
using Progress = InstallerProgress;

// What the bar shows.
enum class Bar { hidden, indeterminateAnimating, determinate };

// The defaults describe a running attempt without a percent: value 0 and Retry disabled. An
// expectation that names only status and bar therefore still checks that Retry is disabled.
struct Display {
  std::string status;
  Bar bar;
  int value = 0;  // for a determinate bar
  bool retryEnabled = false;
};

// Begins with a hidden bar and value 0 and fills in more only when the bar is visible. The
// expectations inside check that the bar's own properties agree with each other, so a
// contradictory bar fails the test even where the resulting Display matches.
Display displayOf(InstallerWindow& window) {
  auto& bar = window.progressIndicator();
  Display display{window.status().statusText().toStdString(), Bar::hidden, 0,
                  window.retry().isEnabled()};
  if (bar.isHidden()) {
    return display;
  }
  if (bar.isIndeterminate()) {
    EXPECT_TRUE(bar.isAnimating());
    EXPECT_EQ(bar.maximum(), 0) << "an animated indeterminate bar is Qt's busy bar";
    display.bar = Bar::indeterminateAnimating;
  } else {
    // With a maximum of 100 the bar's value is the percent itself, so 42 in an expectation means
    // 42%.
    EXPECT_EQ(bar.maximum(), 100);
    display.bar = Bar::determinate;
    display.value = bar.value();
  }
  return display;
}

void expectDisplay(InstallerWindow& window, const Display& expected, const std::string& name) {
  const Display shown = displayOf(window);
  EXPECT_EQ(shown.status, expected.status) << name;
  EXPECT_EQ(shown.bar, expected.bar) << name;
  // The value counts only for a determinate bar; in the other two states displayOf leaves it at 0
  // without reading the widget.
  if (expected.bar == Bar::determinate) {
    EXPECT_EQ(shown.value, expected.value) << name;
  }
  EXPECT_EQ(shown.retryEnabled, expected.retryEnabled) << name;
}

// Each row gets its own fixture and hands over all its reports before settling, so only the final
// display is checked, not the ones between. The rows fix two rules: the phase moves only forward,
// from checking through downloading and verifying to installing, while within downloading the
// latest report wins, even if the percent falls from 60 to 55 or disappears.
TEST(StatusDisplay, ProgressSequencesOfOneAttempt) {
  struct Case {
    const char* name;
    std::vector<Progress> reports;
    Display expected;
  };
  const std::string downloading = "Downloading Corvane…";
  // Speeds are given in bytes per second and shown in binary units: 3500000 / 1048576 is about
  // 3.34 and reads 3.3 MB/s, while 1536 / 1024 is 1.5 and reads 2 KB/s.
  const std::vector<Case> cases = {
      {"the attempt begins with checking", {}, {"Preparing…", Bar::indeterminateAnimating}},
      {"download without figures",
       {Progress::checking(), Progress::downloading()},
       {downloading, Bar::indeterminateAnimating}},
      {"a speed without a percent is not shown",
       {Progress::downloading(std::nullopt, 3500000)},
       {downloading, Bar::indeterminateAnimating}},
      {"percent alone", {Progress::downloading(42)}, {downloading + " 42%", Bar::determinate, 42}},
      {"percent zero is determinate",
       {Progress::downloading(0)},
       {downloading + " 0%", Bar::determinate, 0}},
      {"percent and speed",
       {Progress::downloading(), Progress::downloading(42, 3500000)},
       {downloading + " 42% \u00B7 3.3 MB/s", Bar::determinate, 42}},
      {"kilobytes",
       {Progress::downloading(7, 1536)},
       {downloading + " 7% \u00B7 2 KB/s", Bar::determinate, 7}},
      {"no speed text for zero",
       {Progress::downloading(42, 0)},
       {downloading + " 42%", Bar::determinate, 42}},
      {"the last download value wins",
       {Progress::downloading(10, 2048), Progress::downloading(60), Progress::downloading(55)},
       {downloading + " 55%", Bar::determinate, 55}},
      {"back to indeterminate within the download",
       {Progress::downloading(80), Progress::downloading()},
       {downloading, Bar::indeterminateAnimating}},
      {"checking after downloading is ignored",
       {Progress::downloading(10), Progress::checking()},
       {downloading + " 10%", Bar::determinate, 10}},
      {"downloading after verifying is ignored",
       {Progress::downloading(99), Progress::verifying(), Progress::downloading(100)},
       {"Verifying…", Bar::indeterminateAnimating}},
      {"verifying after installing is ignored",
       {Progress::verifying(), Progress::installing(), Progress::verifying()},
       {"Installing…", Bar::indeterminateAnimating}},
      {"repeated installing is accepted",
       {Progress::installing(), Progress::installing()},
       {"Installing…", Bar::indeterminateAnimating}},
  };
  for (const auto& c : cases) {
    WindowFixture fixture;
    fixture.window->start();
    // Attempt 0 must exist before anything is reported to it. A failure here leaves the whole
    // test, so the rows after it do not run.
    ASSERT_EQ(fixture.installer.attempts(), 1u) << c.name;
    fixture.installer.report(0, c.reports);
    fixture.settle();
    expectDisplay(*fixture.window, c.expected, c.name);
  }
}

TEST(StatusDisplay, FailuresShowTheirTextAndEnableRetry) {
  struct Case {
    std::exception_ptr error;
    std::string status;
  };
  std::vector<Case> cases;
  // Every kind shows its own text; `outdated` also turns Retry into another button (below).
  const StringsTable strings = testing::englishStrings();
  for (const InstallerFailure kind : allKinds) {
    if (kind == InstallerFailure::outdated) {
      continue;
    }
    const std::string text = strings.lookup(kind.localizationKey());
    // A missing text comes back as its key, and the window would show that same key, so the
    // comparison further down would pass without proving that the kind has a text.
    ASSERT_NE(text, kind.localizationKey()) << "the test's table has no text for it";
    cases.push_back(
        {std::make_exception_ptr(InstallerFailureError(kind, "refused by the test")), text});
  }
  // Errors the engine does not translate read as a failure in general.
  for (const std::exception_ptr& other :
       {std::make_exception_ptr(
            platform::UrlLoadingError(platform::UrlErrorCode::timedOut, "timed out")),
        std::make_exception_ptr(std::runtime_error("anything")), std::make_exception_ptr(42)}) {
    // The int is thrown without deriving from std::exception, so a handler for that base class
    // alone would not cover this row.
    cases.push_back({other, "Corvane couldn't be installed."});
  }
  for (const auto& c : cases) {
    WindowFixture fixture;
    fixture.window->start();
    // Puts a determinate bar at 30% on show first, so that the failure has something to take down.
    fixture.installer.report(0, {Progress::downloading(30)});
    fixture.installer.complete(0, c.error);
    fixture.settle();
    expectDisplay(*fixture.window, {c.status, Bar::hidden, 0, true}, c.status);
    // Checked separately because displayOf returns early for a hidden bar and never looks at its
    // animation.
    EXPECT_FALSE(fixture.window->progressIndicator().isAnimating());
    EXPECT_FALSE(fixture.window->hasInstallation());
    EXPECT_EQ(fixture.window->retry().text().toStdString(), "Try Again");

    // Retry starts a fresh attempt on the same installer, beginning with checking.
    fixture.window->retry().click();
    EXPECT_EQ(fixture.installer.attempts(), 2u);
    // Nothing settles between the click and this check, so the click itself must bring back the
    // first display and disable Retry again.
    expectDisplay(*fixture.window, {"Preparing…", Bar::indeterminateAnimating}, c.status);
    // Since earlier phases are ignored within an attempt, the phase has to return to 0 for the new
    // attempt's reports to count.
    EXPECT_EQ(fixture.window->latestPhase(), 0);
  }
}

TEST(StatusDisplay, LateValuesChangeNothing) {
  WindowFixture fixture;
  fixture.window->start();
  fixture.installer.report(0, {Progress::downloading(50)});
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::failed, "refused by the test")));
  // Reported after the end, as a delegate thread might.
  fixture.installer.report(0, {Progress::downloading(60), Progress::installing()});
  fixture.settle();
  expectDisplay(*fixture.window, {"Corvane couldn't be installed.", Bar::hidden, 0, true},
                "failed");

  // Nor do they reach the next attempt.
  fixture.window->retry().click();
  fixture.installer.report(0, {Progress::installing()});
  fixture.settle();
  expectDisplay(*fixture.window, {"Preparing…", Bar::indeterminateAnimating}, "retry");
  // Also shows that the stale installing report did not advance the phase: had it done so,
  // verifying would now be ignored as a step backwards.
  fixture.installer.report(1, {Progress::verifying()});
  fixture.settle();
  expectDisplay(*fixture.window, {"Verifying…", Bar::indeterminateAnimating}, "second attempt");
}

// A second start() must neither open another attempt nor put the status back to the checking text;
// the 5% already shown stays.
TEST(StatusDisplay, StartDoesNothingWhileAnAttemptRuns) {
  WindowFixture fixture;
  fixture.window->start();
  fixture.installer.report(0, {Progress::downloading(5)});
  fixture.settle();
  fixture.window->start();
  EXPECT_EQ(fixture.installer.attempts(), 1u);
  EXPECT_EQ(fixture.statusText(), "Downloading Corvane… 5%");
}

TEST(StatusDisplay, SuccessLeavesTheLastPhaseAndQuits) {
  WindowFixture fixture;
  fixture.window->start();
  fixture.installer.report(
      0, {Progress::downloading(100), Progress::verifying(), Progress::installing()});
  fixture.installer.complete(0);
  ASSERT_TRUE(testing::eventually([&] { return fixture.application.isTerminationConfirmed(); }));
  // Success has no display of its own: the bar keeps animating and Retry stays disabled while the
  // application quits.
  expectDisplay(*fixture.window, {"Installing…", Bar::indeterminateAnimating}, "finished");
  EXPECT_FALSE(fixture.window->hasInstallation());
  EXPECT_EQ(fixture.installer.cleanups(), 1u);
}

TEST(StatusDisplay, OutdatedTurnsRetryIntoTheDownloadPageForGood) {
  WindowFixture fixture(testing::englishStrings(), "https://preview.corvane.app");
  EXPECT_EQ(fixture.window->downloadPage().absoluteString(),
            "https://preview.corvane.app/download");
  fixture.window->start();
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::outdated, "refused by the test")));
  fixture.settle();
  expectDisplay(*fixture.window, {"This installer is out of date.", Bar::hidden, 0, true},
                "outdated");
  EXPECT_EQ(fixture.window->retry().text().toStdString(), "Open Download Page");
  EXPECT_EQ(testing::accessibleNameOf(fixture.window->retry()), "Open Download Page");

  fixture.window->retry().click();
  // Comparing the whole list also proves that one click opened the page exactly once.
  EXPECT_EQ(fixture.opened, std::vector<std::string>{"https://preview.corvane.app/download"});
  EXPECT_EQ(fixture.installer.attempts(), 1u) << "no new attempt";
  EXPECT_TRUE(fixture.window->retry().isEnabled());

  // When the page cannot be opened the status says so and gives the address to type in, which
  // can be selected and copied; the button keeps working.
  fixture.openerSucceeds = false;
  fixture.window->retry().click();
  const std::string unopened =
      "The download page couldn't be opened. Go to:\nhttps://preview.corvane.app/download";
  EXPECT_EQ(fixture.statusText(), unopened);
  auto& status = fixture.window->status();
  EXPECT_TRUE(status.textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
  EXPECT_TRUE(status.textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
  // Reads the label's displayed text, not statusText(), so a break inserted within the address
  // would fail here.
  EXPECT_TRUE(status.text().endsWith(QStringLiteral("\nhttps://preview.corvane.app/download")))
      << "the address on a line of its own: " << status.text().toStdString();
  EXPECT_EQ(testing::accessibleNameOf(status), unopened);
  EXPECT_TRUE(fixture.window->retry().isEnabled());
  fixture.window->retry().click();
  EXPECT_EQ(fixture.statusText(), unopened);
  // One successful opening and two refused ones: the fixture records the address in either case.
  EXPECT_EQ(fixture.opened.size(), 3u);
  EXPECT_EQ(fixture.installer.attempts(), 1u);
  EXPECT_EQ(fixture.window->retry().text().toStdString(), "Open Download Page");
}

// The table holds only the checking text, so each other string appears as its key. Percent and
// speed are still appended to a key, with 2048 / 1024 giving 2 KB/s.
TEST(StatusDisplay, MissingStringsShowTheirKeys) {
  WindowFixture fixture(
      StringsTable(std::map<std::string, std::string, std::less<>>{{"checking", "Preparing…"}}));
  EXPECT_EQ(fixture.window->window().windowTitle().toStdString(), "title");
  EXPECT_EQ(fixture.window->retry().text().toStdString(), "retry");
  EXPECT_EQ(fixture.window->quit().text().toStdString(), "quit");
  fixture.window->start();
  EXPECT_EQ(fixture.statusText(), "Preparing…");
  fixture.installer.report(0, {Progress::downloading(3, 2048)});
  fixture.settle();
  EXPECT_EQ(fixture.statusText(), "downloading 3% \u00B7 2 KB/s");
  fixture.installer.complete(0, std::make_exception_ptr(InstallerFailureError(
                                    InstallerFailure::outdated, "refused by the test")));
  fixture.settle();
  EXPECT_EQ(fixture.statusText(), "outdated");
  EXPECT_EQ(fixture.window->retry().text().toStdString(), "openDownloadPage");
}

}  // namespace
}  // namespace corvane
