// The installer's one window: a content area 440 points wide with a title bar only, holding the
// status text, the progress bar and the Quit and Retry buttons at fixed relations to its edges. It
// is 166 points high, or higher where the desktop's font makes three lines of status need more
// room: the bar always keeps its distance below the text. The user cannot resize it. A close
// request from the window manager is handed on, never obeyed.
#pragma once

#include <QPushButton>
#include <QRect>
#include <QShortcut>
#include <QWidget>
#include <functional>

#include "app/window/progress_indicator.h"
#include "app/window/status_label.h"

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
  static constexpr int statusLines = 3;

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
  // The keypad's Enter, which acts as Return does for Retry, and Ctrl+Q, which acts as Quit.
  QShortcut& enterShortcut() { return enter_; }
  QShortcut& quitShortcut() { return quitShortcut_; }
  // Where the Quit and Retry buttons stand together.
  QRect buttonRowGeometry() const;
  // The content height the current font and texts need: 166, or more where three lines of status
  // and the controls below them would not fit.
  int requiredContentHeight() const;

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void layoutContent();

  std::function<void()> onCloseRequest_;
  // Children by value: destroyed before the window, which then has none left to delete.
  StatusLabel status_{this};
  ProgressIndicator progressIndicator_{this};
  QPushButton quit_{this};
  QPushButton retry_{this};
  QShortcut enter_{QKeySequence(Qt::Key_Enter), this};
  QShortcut quitShortcut_{QKeySequence(Qt::CTRL | Qt::Key_Q), this};
};

}  // namespace corvane
