// The installer's one window: a content area 440 points wide with a title bar only, holding the
// status text, the progress bar and the Quit and Retry buttons at fixed relations to its edges. It
// is 166 points high, or higher where the desktop's font makes three lines of status need more
// room: the bar always keeps its distance below the text. Large text is never cut short for want
// of room: a status that three lines at 440 points cannot hold first widens the window (up to half
// as wide again, within the screen), then takes up to five lines, and only a screen too small for
// that leaves an ellipsis; buttons too wide for the row widen the window within the same bound.
// The user cannot resize it. A close request from the window manager is handed on, never obeyed.
#pragma once

#include <QPushButton>
#include <QRect>
#include <QShortcut>
#include <QWidget>
#include <functional>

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
  static constexpr int buttonSpacing = 10;
  static constexpr int statusWidth = contentWidth - 2 * sideMargin;
  // The room kept for the status whatever its text, and the most it takes.
  static constexpr int statusLines = 3;
  static constexpr int maximumStatusLines = 5;
  // The widest the content grows, in points, before the screen's own bound.
  static constexpr int maximumContentWidth = contentWidth * 3 / 2;
  // Kept free on either side of the window when the screen bounds its width.
  static constexpr int screenMargin = 24;

  InstallerWindowWidget();

  // Runs instead of closing when the window manager asks the window to close.
  void setCloseRequestHandler(std::function<void()> handler) {
    onCloseRequest_ = std::move(handler);
  }
  // Places the window in the middle of its screen's available area.
  void center();

  StatusLabel& status() { return status_; }
  ProgressIndicator& progressIndicator() { return progressIndicator_; }
  QPushButton& retry() { return retry_; }
  QPushButton& quit() { return quit_; }
  // Tells screen readers of a new status.
  platform::Announcer& announcer() { return announcer_; }
  // The keypad's Enter, which acts as Return does for Retry, and Ctrl+Q, which acts as Quit.
  QShortcut& enterShortcut() { return enter_; }
  QShortcut& quitShortcut() { return quitShortcut_; }
  // Where the Quit and Retry buttons stand together.
  QRect buttonRowGeometry() const;
  // The content height the current font and texts need: 166, or more where three lines of status
  // (or the more lines the text takes) and the controls below them would not fit.
  int requiredContentHeight() const;
  // The content width the current font and texts need: 440, or more for a status that needs more
  // than three lines at 440 or for buttons wider than the row, never more than widthBound().
  int requiredContentWidth() const;
  // The widest the content may grow: 660, or the screen's available width less its margins,
  // whichever is smaller, and never less than 440.
  int widthBound() const;

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void layoutContent();
  // The width the Quit and Retry buttons need side by side, with the margins.
  int buttonRowWidth() const;

  std::function<void()> onCloseRequest_;
  // Children by value: destroyed before the window, which then has none left to delete.
  StatusLabel status_{this};
  ProgressIndicator progressIndicator_{this};
  QPushButton quit_{this};
  QPushButton retry_{this};
  QShortcut enter_{QKeySequence(Qt::Key_Enter), this};
  QShortcut quitShortcut_{QKeySequence(Qt::CTRL | Qt::Key_Q), this};
  platform::Announcer announcer_{*this};
};

}  // namespace corvane
