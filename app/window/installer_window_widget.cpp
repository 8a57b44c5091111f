#include "app/window/installer_window_widget.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <algorithm>

namespace corvane {

InstallerWindowWidget::InstallerWindowWidget()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setFixedSize(contentWidth, contentHeight);
  // Quit, then Retry: the order of the tab chain follows the order on screen.
  setTabOrder(&quit_, &retry_);
  layoutContent();
}

void InstallerWindowWidget::center() {
  const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    return;
  }
  setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

QRect InstallerWindowWidget::buttonRowGeometry() const {
  return quit_.geometry().united(retry_.geometry());
}

bool InstallerWindowWidget::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // A child's size hint changed (new text), or the window got its size.
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize ||
      event->type() == QEvent::Polish) {
    layoutContent();
  }
  return handled;
}

void InstallerWindowWidget::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (onCloseRequest_) {
    onCloseRequest_();
  }
}

void InstallerWindowWidget::layoutContent() {
  const int leading = sideMargin;
  const int trailing = width() - sideMargin;
  const int textWidth = trailing - leading;

  status_.setGeometry(leading, statusTop, textWidth, status_.sizeHint().height());

  const QSize quitSize = quit_.sizeHint();
  const QSize retrySize = retry_.sizeHint();
  const int rowHeight = std::max(quitSize.height(), retrySize.height());
  const int rowTop = height() - buttonsBottom - rowHeight;
  const int retryLeft = trailing - retrySize.width();
  const int quitLeft = retryLeft - buttonSpacing - quitSize.width();
  // Centred vertically within the row.
  retry_.setGeometry(retryLeft, rowTop + (rowHeight - retrySize.height()) / 2, retrySize.width(),
                     retrySize.height());
  quit_.setGeometry(quitLeft, rowTop + (rowHeight - quitSize.height()) / 2, quitSize.width(),
                    quitSize.height());

  const int barHeight = progressIndicator_.sizeHint().height();
  progressIndicator_.setGeometry(leading, rowTop - barToButtons - barHeight, textWidth, barHeight);
}

}  // namespace corvane
