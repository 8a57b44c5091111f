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
  setFixedSize(contentWidth, minimumContentHeight);
  // Quit, then Retry: the order of the tab chain follows the order on screen.
  setTabOrder(&quit_, &retry_);
  layoutContent();
}

void InstallerWindowWidget::center() {
  const QScreen* screen =
      this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    return;
  }
  setGeometry(
      QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

QRect InstallerWindowWidget::buttonRowGeometry() const {
  return quit_.geometry().united(retry_.geometry());
}

bool InstallerWindowWidget::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // A child's size hint changed (new text, another font), or the window got its size.
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize ||
      event->type() == QEvent::Polish || event->type() == QEvent::FontChange ||
      event->type() == QEvent::ApplicationFontChange) {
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

int InstallerWindowWidget::requiredContentHeight() const {
  const int statusHeight =
      std::max(status_.heightForLines(statusLines), status_.sizeHint().height());
  const int rowHeight = std::max(quit_.sizeHint().height(), retry_.sizeHint().height());
  const int needed = statusTop + statusHeight + statusToBar +
                     progressIndicator_.sizeHint().height() + barToButtons + rowHeight +
                     buttonsBottom;
  return std::max(minimumContentHeight, needed);
}

void InstallerWindowWidget::layoutContent() {
  // Only the height follows the font; the width stays. The new size comes back as a resize event,
  // which lays the content out again.
  const int required = requiredContentHeight();
  if (required != maximumHeight() || required != minimumHeight()) {
    setFixedSize(contentWidth, required);
  }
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
