// The installer's one window: a fixed content area of 440 by 166 points with a title bar only,
// holding the status text, the progress bar and the Quit and Retry buttons at fixed relations to
// its edges. A close request from the window manager is handed on, never obeyed.
#pragma once

#include <QPushButton>
#include <QRect>
#include <QWidget>
#include <functional>

#include "app/window/progress_indicator.h"
#include "app/window/status_label.h"

namespace corvane {

class InstallerWindowWidget : public QWidget {
 public:
  static constexpr int contentWidth = 440;
  static constexpr int contentHeight = 166;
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
  void setCloseRequestHandler(std::function<void()> handler) { onCloseRequest_ = std::move(handler); }
  // Places the window in the middle of its screen's available area.
  void center();

  StatusLabel& status() { return status_; }
  ProgressIndicator& progressIndicator() { return progressIndicator_; }
  QPushButton& retry() { return retry_; }
  QPushButton& quit() { return quit_; }
  // Where the Quit and Retry buttons stand together.
  QRect buttonRowGeometry() const;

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
};

}  // namespace corvane
