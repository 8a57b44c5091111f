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
  status_.setMaximumNumberOfLines(maximumStatusLines);
  status_.setPreferredMaxLayoutWidth(statusWidth);
  // Screen readers meet a frame named by the title.
  platform::setAccessibleRole(*this, QAccessible::Window);
  // Quit, then Retry: the order of the tab chain follows the order on screen.
  setTabOrder(&quit_, &retry_);
  layoutContent();
}

namespace {

const QScreen* screenOf(const QWidget& widget) {
  return widget.screen() != nullptr ? widget.screen() : QGuiApplication::primaryScreen();
}

}  // namespace

void InstallerWindowWidget::center() {
  const QScreen* screen = screenOf(*this);
  if (screen == nullptr) {
    return;
  }
  // The fixed size is the size the window is taking, even while a resize is still on its way.
  setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, minimumSize(),
                                  screen->availableGeometry()));
}

int InstallerWindowWidget::widthBound() const {
  int bound = maximumContentWidth;
  if (const QScreen* screen = screenOf(*this)) {
    bound = std::min(bound, screen->availableGeometry().width() - 2 * screenMargin);
  }
  return std::max(contentWidth, bound);
}

int InstallerWindowWidget::buttonRowWidth() const {
  return 2 * sideMargin + quit_.sizeHint().width() + buttonSpacing + retry_.sizeHint().width();
}

int InstallerWindowWidget::requiredContentWidth() const {
  const int bound = widthBound();
  const int atLeast = std::clamp(buttonRowWidth(), contentWidth, bound);
  const auto fits = [this](int width) {
    return status_.lineCountAt(width - 2 * sideMargin) <= statusLines;
  };
  if (fits(atLeast)) {
    return atLeast;
  }
  if (!fits(bound)) {
    // Wider does not bring the text into three lines: it takes the whole width and more lines.
    return bound;
  }
  // The narrowest width that holds the text in three lines: fewer lines never need less width.
  int tooNarrow = atLeast;
  int wideEnough = bound;
  while (wideEnough - tooNarrow > 1) {
    const int middle = tooNarrow + (wideEnough - tooNarrow) / 2;
    (fits(middle) ? wideEnough : tooNarrow) = middle;
  }
  return wideEnough;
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
  // The size follows the font and the texts; the status wraps within the width chosen. The new size
  // comes back as a resize event, which lays the content out again.
  const int requiredWidth = requiredContentWidth();
  status_.setPreferredMaxLayoutWidth(requiredWidth - 2 * sideMargin);
  const QSize required(requiredWidth, requiredContentHeight());
  if (required != maximumSize() || required != minimumSize()) {
    setFixedSize(required);
    // Where the platform lets a program place its window (not on Wayland), it stays centred.
    if (isVisible()) {
      center();
    }
  }
  const int leading = sideMargin;
  const int trailing = width() - sideMargin;
  const int textWidth = trailing - leading;

  status_.setGeometry(leading, statusTop, textWidth, status_.sizeHint().height());

  const QSize quitSize = quit_.sizeHint();
  const QSize retrySize = retry_.sizeHint();
  int quitWidth = quitSize.width();
  int retryWidth = retrySize.width();
  // Never left of the margin: on a screen too narrow for both, they share the row.
  const int room = std::max(0, textWidth - buttonSpacing);
  if (quitWidth + retryWidth > room) {
    quitWidth = room * quitWidth / (quitWidth + retryWidth);
    retryWidth = room - quitWidth;
  }
  const int rowHeight = std::max(quitSize.height(), retrySize.height());
  const int rowTop = height() - buttonsBottom - rowHeight;
  const int retryLeft = trailing - retryWidth;
  const int quitLeft = retryLeft - buttonSpacing - quitWidth;
  // Centred vertically within the row.
  retry_.setGeometry(retryLeft, rowTop + (rowHeight - retrySize.height()) / 2, retryWidth,
                     retrySize.height());
  quit_.setGeometry(quitLeft, rowTop + (rowHeight - quitSize.height()) / 2, quitWidth,
                    quitSize.height());

  const int barHeight = progressIndicator_.sizeHint().height();
  progressIndicator_.setGeometry(leading, rowTop - barToButtons - barHeight, textWidth, barHeight);
}

}  // namespace corvane
