// The installer's one window: a content area 440 points wide with a title bar only, holding the
// status text, the progress bar and the Quit and Retry buttons at fixed relations to its edges. It
// is 166 points high, or higher where the desktop's font makes three lines of status need more
// room: the bar always keeps its distance below the text. Large text is never cut short for want
// of room: a status that three lines at 440 points cannot hold first widens the window (up to half
// as wide again, within the screen), then takes up to five lines, and only a screen too small for
// that leaves an ellipsis. The window, its title bar included, stays within the screen's available
// area: on a small screen it is narrower than 440 and keeps fewer lines of status. A button's title
// is never cut: buttons too wide for one row widen the window within the same bound, then stand
// one above the other (Quit first), and a title too wide for the window wraps inside its button.
// Once shown, the window does not shrink when a shorter text follows, so that it stays where a
// magnifier's user found it; a new font measures it afresh. Right-to-left languages mirror it.
// The user cannot resize it. A close request from the window manager is handed on, never obeyed.
// Return and the keypad's Enter go to the handler the window is given.
#pragma once

#include <QMargins>
#include <QRect>
#include <QShortcut>
#include <QWidget>
#include <algorithm>
#include <functional>

#include "app/window/installer_button.h"
#include "app/window/progress_indicator.h"
#include "app/window/status_label.h"
#include "platform/qt/accessibility.h"

namespace corvane {

class InstallerWindowWidget : public QWidget {
 public:
  static constexpr int contentWidth = 440;
  static constexpr int minimumContentHeight = 166;
  static constexpr int sideMargin = 24;
  static constexpr int statusTop = 23;
  static constexpr int statusToBar = 12;  // at least
  static constexpr int barToButtons = 16;
  static constexpr int buttonsBottom = 17;
  // The distances from top to bottom. On a screen too low for them at large text, the window
  // takes about half of each.
  struct Spacing {
    int statusTop;
    int statusToBar;
    int barToButtons;
    int buttonsBottom;
    bool operator==(const Spacing&) const = default;
  };
  static constexpr Spacing ordinarySpacing{statusTop, statusToBar, barToButtons, buttonsBottom};
  static constexpr Spacing compactSpacing{12, 6, 8, 8};
  // How the buttons stand: side by side with one-line titles; one above the other, Quit first;
  // or, where the screen is too low for that, side by side with titles wrapped inside them.
  enum class Arrangement { row, stacked, wrappedRow };
  static constexpr int buttonSpacing = 10;
  static constexpr int statusWidth = contentWidth - 2 * sideMargin;
  // The room kept for the status whatever its text, and the most it takes.
  static constexpr int statusLines = 3;
  static constexpr int maximumStatusLines = 5;
  // The widest the content grows, in points, before the screen's own bound.
  static constexpr int maximumContentWidth = contentWidth * 3 / 2;
  // Kept free on either side of the window when the screen bounds its width: 24 points, or a
  // thirty-second of a screen narrower than 768 points.
  static constexpr int screenMargin = 24;
  static int screenMarginOf(int screenWidth) { return std::min(screenMargin, screenWidth / 32); }

  InstallerWindowWidget();

  // Runs instead of closing when the window manager asks the window to close.
  void setCloseRequestHandler(std::function<void()> handler) {
    onCloseRequest_ = std::move(handler);
  }
  // Runs when Return or the keypad's Enter reaches the window: pressed while no control took it.
  void setReturnHandler(std::function<void()> handler) { onReturn_ = std::move(handler); }
  // Places the window, its frame included, in the middle of its screen's available area.
  void center();

  StatusLabel& status() { return status_; }
  ProgressIndicator& progressIndicator() { return progressIndicator_; }
  InstallerButton& retry() { return retry_; }
  InstallerButton& quit() { return quit_; }
  // Tells screen readers of a new status.
  platform::Announcer& announcer() { return announcer_; }
  // Ctrl+Q, which acts as Quit.
  QShortcut& quitShortcut() { return quitShortcut_; }
  // Where the Quit and Retry buttons stand together.
  QRect buttonRowGeometry() const;
  // Whether the buttons stand one above the other, for want of room side by side.
  bool buttonsStacked() const { return arrangement_ == Arrangement::stacked; }
  Arrangement arrangement() const { return arrangement_; }
  const Spacing& spacing() const { return spacing_; }
  // The content height the current font and texts need: 166, or more where three lines of status
  // (or the more lines the text takes) and the controls below them would not fit.
  int requiredContentHeight() const;
  // The content width the current font and texts need: 440, or more for a status that needs more
  // than three lines at 440 or for buttons wider than the row, never more than widthBound().
  int requiredContentWidth() const;
  // The widest the content may grow: 660, or the screen's available width less its margins and
  // the window's frame, whichever is smaller (below 440 on a small screen).
  int widthBound() const;
  // The highest the content may be: the screen's available height less the window's frame.
  int heightBound() const;
  // The most lines of status that fit within heightBound(), at most five.
  int statusLineBound() const;

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void layoutContent();
  // The width the Quit and Retry buttons need side by side on one line each, with the margins.
  int buttonRowWidth() const;
  // Lets the buttons' titles wrap as `arrangement` needs within `textWidth`.
  void arrangeButtons(Arrangement arrangement, int textWidth);
  // The height between the status and the buttons: the bar and its distances.
  int barRoom() const;
  // The height of the buttons, in a row or one above the other.
  int buttonsHeight() const;
  // The content height with at most `lines` lines of status (and room kept for up to three).
  int contentHeightFor(int lines) const;
  // The window manager's frame around the content, where the platform tells it.
  QMargins frameMargins() const;
  QRect availableArea() const;

  std::function<void()> onCloseRequest_;
  std::function<void()> onReturn_;
  // The size the window has taken since the font was last measured: it shrinks no more.
  QSize kept_;
  Arrangement arrangement_ = Arrangement::row;
  Spacing spacing_ = ordinarySpacing;
  bool placed_ = false;  // centred as it was first shown
  // What the last layout was bounded by: a change of frame or screen lays it out again.
  QMargins laidOutFrame_;
  QRect laidOutArea_;
  // Children by value: destroyed before the window, which then has none left to delete.
  StatusLabel status_{this};
  ProgressIndicator progressIndicator_{this};
  InstallerButton quit_{this};
  InstallerButton retry_{this};
  QShortcut quitShortcut_{QKeySequence(Qt::CTRL | Qt::Key_Q), this};
  platform::Announcer announcer_{*this};
};

}  // namespace corvane
