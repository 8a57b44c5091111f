#include "app/window/installer_window_widget.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>
#include <QWindow>
#include <algorithm>
#include <vector>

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

// Below this the window would hold nothing readable; a screen so small is not served.
constexpr int smallestContentWidth = 120;

}  // namespace

QMargins InstallerWindowWidget::frameMargins() const {
  // Known once the window manager has framed the window; until then none is counted, and the
  // window is laid out again when it is known.
  return windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
}

QRect InstallerWindowWidget::availableArea() const {
  const QScreen* screen = screenOf(*this);
  return screen != nullptr ? screen->availableGeometry() : QRect();
}

void InstallerWindowWidget::center() {
  const QRect area = availableArea();
  if (area.isEmpty()) {
    return;
  }
  // The fixed size is the size the window is taking, even while a resize is still on its way.
  const QMargins frame = frameMargins();
  QRect outer =
      QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, minimumSize().grownBy(frame), area);
  // The title bar stays on the screen, whatever happens below it.
  outer.moveTopLeft(QPoint(std::max(outer.left(), area.left()), std::max(outer.top(), area.top())));
  setGeometry(QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), minimumSize()));
}

int InstallerWindowWidget::widthBound() const {
  int bound = maximumContentWidth;
  const QRect area = availableArea();
  if (!area.isEmpty()) {
    const QMargins frame = frameMargins();
    bound = std::min(
        bound, area.width() - 2 * screenMarginOf(area.width()) - frame.left() - frame.right());
  }
  return std::max(smallestContentWidth, bound);
}

int InstallerWindowWidget::heightBound() const {
  const QRect area = availableArea();
  if (area.isEmpty()) {
    return QWIDGETSIZE_MAX;
  }
  const QMargins frame = frameMargins();
  return std::max(minimumContentHeight / 2, area.height() - frame.top() - frame.bottom());
}

int InstallerWindowWidget::buttonRowWidth() const {
  return 2 * sideMargin + quit_.oneLineSizeHint().width() + buttonSpacing +
         retry_.oneLineSizeHint().width();
}

int InstallerWindowWidget::buttonsHeight() const {
  const int quitHeight = quit_.sizeHint().height();
  const int retryHeight = retry_.sizeHint().height();
  return arrangement_ == Arrangement::stacked ? quitHeight + buttonSpacing + retryHeight
                                              : std::max(quitHeight, retryHeight);
}

void InstallerWindowWidget::arrangeButtons(Arrangement arrangement, int textWidth) {
  switch (arrangement) {
    case Arrangement::row:
      quit_.setMaximumButtonWidth(0);
      retry_.setMaximumButtonWidth(0);
      return;
    case Arrangement::stacked:
      quit_.setMaximumButtonWidth(textWidth);
      retry_.setMaximumButtonWidth(textWidth);
      return;
    case Arrangement::wrappedRow: {
      // Quit's short title takes what it needs of half the row; Retry the rest.
      const int room = textWidth - buttonSpacing;
      const int quitWidth = std::min(quit_.oneLineSizeHint().width(), room / 2);
      quit_.setMaximumButtonWidth(quitWidth);
      retry_.setMaximumButtonWidth(room - quitWidth);
      return;
    }
  }
}

int InstallerWindowWidget::requiredContentWidth() const {
  const int bound = widthBound();
  const int atLeast = std::clamp(buttonRowWidth(), std::min(contentWidth, bound), bound);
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
  if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
    // Measured afresh in the new font: what the old one needed is no floor for it.
    kept_ = QSize();
  }
  const bool handled = QWidget::event(event);
  // A child's size hint changed (new text, another font), or the window got its size.
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize ||
      event->type() == QEvent::Polish || event->type() == QEvent::FontChange ||
      event->type() == QEvent::ApplicationFontChange ||
      event->type() == QEvent::LayoutDirectionChange) {
    layoutContent();
  } else if (event->type() == QEvent::Show && !placed_) {
    // The size may have changed as the window was made ready to show, with its frame now known.
    placed_ = true;
    layoutContent();
    center();
  } else if ((event->type() == QEvent::Move || event->type() == QEvent::Show) &&
             (frameMargins() != laidOutFrame_ || availableArea() != laidOutArea_)) {
    // Framed by the window manager now, or moved to another screen: other bounds.
    layoutContent();
    if (isVisible()) {
      center();
    }
  }
  return handled;
}

void InstallerWindowWidget::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (onCloseRequest_) {
    onCloseRequest_();
  }
}

void InstallerWindowWidget::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const Qt::KeyboardModifiers chord =
      event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (!enter || chord != Qt::NoModifier) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  // A held key presses once.
  if (!event->isAutoRepeat() && onReturn_) {
    onReturn_();
  }
}

int InstallerWindowWidget::contentHeightFor(int lines) const {
  const int needed = status_.lineCountAt(status_.width());
  const int statusHeight =
      status_.heightForLines(std::max(std::min(statusLines, lines), std::min(needed, lines)));
  return spacing_.statusTop + statusHeight + barRoom() + buttonsHeight() + spacing_.buttonsBottom;
}

int InstallerWindowWidget::barRoom() const {
  // With the smaller distances a hidden bar leaves its room to the status.
  if (spacing_ == compactSpacing && progressIndicator_.isHidden()) {
    return spacing_.statusToBar;
  }
  return spacing_.statusToBar + progressIndicator_.sizeHint().height() + spacing_.barToButtons;
}

int InstallerWindowWidget::statusLineBound() const {
  const int bound = heightBound();
  for (int lines = maximumStatusLines; lines > 1; --lines) {
    if (contentHeightFor(lines) <= bound) {
      return lines;
    }
  }
  return 1;
}

int InstallerWindowWidget::requiredContentHeight() const {
  const int lines = std::min(statusLineBound(), maximumStatusLines);
  const int statusHeight =
      std::max(status_.heightForLines(std::min(statusLines, lines)), status_.sizeHint().height());
  const int needed =
      spacing_.statusTop + statusHeight + barRoom() + buttonsHeight() + spacing_.buttonsBottom;
  return std::max(std::min(minimumContentHeight, heightBound()), needed);
}

void InstallerWindowWidget::layoutContent() {
  laidOutFrame_ = frameMargins();
  laidOutArea_ = availableArea();
  // The size follows the font and the texts; the status wraps within the width chosen. The new size
  // comes back as a resize event, which lays the content out again.
  const int width = std::min(std::max(requiredContentWidth(), kept_.width()), widthBound());
  const int textWidth = width - 2 * sideMargin;
  status_.setPreferredMaxLayoutWidth(textWidth);

  // The first arrangement that shows the whole status (up to five lines) within the screen's
  // height, else the one that shows the most of it, else the lowest: side by side where both
  // buttons fit on one line each, else one above the other, else side by side with wrapped
  // titles; with the ordinary distances first, then with the smaller ones.
  const bool rowFits =
      quit_.oneLineSizeHint().width() + buttonSpacing + retry_.oneLineSizeHint().width() <=
      textWidth;
  struct Choice {
    Arrangement arrangement;
    Spacing spacing;
  };
  std::vector<Choice> choices;
  for (const Spacing& spacing : {ordinarySpacing, compactSpacing}) {
    if (rowFits) {
      choices.push_back({Arrangement::row, spacing});
    } else {
      choices.push_back({Arrangement::stacked, spacing});
      choices.push_back({Arrangement::wrappedRow, spacing});
    }
  }
  const int wantedLines = std::min(maximumStatusLines, std::max(1, status_.lineCountAt(textWidth)));
  const auto apply = [&](const Choice& choice) {
    arrangement_ = choice.arrangement;
    spacing_ = choice.spacing;
    arrangeButtons(arrangement_, textWidth);
  };
  const Choice* best = nullptr;
  int bestLines = 0;
  const Choice* lowest = &choices.front();
  int lowestHeight = QWIDGETSIZE_MAX;
  for (const Choice& choice : choices) {
    apply(choice);
    const int height = contentHeightFor(1);
    if (height > heightBound()) {
      if (height < lowestHeight) {
        lowestHeight = height;
        lowest = &choice;
      }
      continue;
    }
    const int lines = std::min(wantedLines, statusLineBound());
    if (lines > bestLines) {
      best = &choice;
      bestLines = lines;
    }
    if (lines == wantedLines) {
      break;
    }
  }
  apply(best != nullptr ? *best : *lowest);

  status_.setMaximumNumberOfLines(statusLineBound());
  const int required = requiredContentHeight();
  const int height = std::max(required, std::min(kept_.height(), heightBound()));
  const QSize size(width, height);
  kept_ = size;
  if (size != maximumSize() || size != minimumSize()) {
    setFixedSize(size);
    // Where the platform lets a program place its window (not on Wayland), it stays centred.
    if (isVisible()) {
      center();
    }
  }
  const int leading = sideMargin;
  const int trailing = this->width() - sideMargin;
  const int shownTextWidth = trailing - leading;
  const Qt::LayoutDirection direction = layoutDirection();
  // Laid out left to right, then mirrored for a right-to-left language.
  const auto place = [this, direction](QWidget& child, const QRect& frame) {
    child.setGeometry(QStyle::visualRect(direction, rect(), frame));
  };

  place(status_, QRect(leading, spacing_.statusTop, shownTextWidth, status_.sizeHint().height()));

  const QSize quitSize = quit_.sizeHint();
  const QSize retrySize = retry_.sizeHint();
  const int rowsTop = this->height() - spacing_.buttonsBottom - buttonsHeight();
  if (arrangement_ == Arrangement::stacked) {
    // Quit first, as in the tab chain and as screen readers read them; both as wide.
    const int buttonWidth = std::min(shownTextWidth, std::max(quitSize.width(), retrySize.width()));
    place(quit_, QRect(trailing - buttonWidth, rowsTop, buttonWidth, quitSize.height()));
    place(retry_, QRect(trailing - buttonWidth, rowsTop + quitSize.height() + buttonSpacing,
                        buttonWidth, retrySize.height()));
  } else {
    const int rowHeight = std::max(quitSize.height(), retrySize.height());
    const int retryLeft = trailing - retrySize.width();
    const int quitLeft = retryLeft - buttonSpacing - quitSize.width();
    // Centred vertically within the row.
    place(retry_, QRect(retryLeft, rowsTop + (rowHeight - retrySize.height()) / 2,
                        retrySize.width(), retrySize.height()));
    place(quit_, QRect(quitLeft, rowsTop + (rowHeight - quitSize.height()) / 2, quitSize.width(),
                       quitSize.height()));
  }

  const int barHeight =
      barRoom() > spacing_.statusToBar ? progressIndicator_.sizeHint().height() : 0;
  place(progressIndicator_,
        QRect(leading, rowsTop - spacing_.barToButtons - barHeight, shownTextWidth, barHeight));
}

}  // namespace corvane
