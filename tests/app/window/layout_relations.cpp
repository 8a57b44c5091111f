#include "tests/app/window/layout_relations.h"

#include <gtest/gtest.h>

#include <QStyle>

namespace corvane::testing {
namespace {

// The bottom edge as the layout relations count it (Qt's bottom() is the last row inside).
int bottomOf(const QRect& frame) {
  return frame.y() + frame.height();
}
int rightOf(const QRect& frame) {
  return frame.x() + frame.width();
}

struct Frames {
  QRect status;
  QRect bar;
  QRect quit;
  QRect retry;
  QRect row;
  QSize content;
  bool stacked;
  InstallerWindowWidget::Spacing spacing;
};

// As laid out left to right: a right-to-left window's frames mirrored back.
Frames framesOf(InstallerWindow& window) {
  auto& widget = window.window();
  const auto logical = [&](const QWidget& child) {
    return QStyle::visualRect(widget.layoutDirection(), widget.rect(), child.geometry());
  };
  const QRect quit = logical(window.quit());
  const QRect retry = logical(window.retry());
  return {logical(window.status()),
          logical(window.progressIndicator()),
          quit,
          retry,
          quit.united(retry),
          widget.size(),
          widget.buttonsStacked(),
          widget.spacing()};
}

QString withoutBreaks(QString text) {
  text.remove(QLatin1Char('\n'));
  text.remove(QLatin1Char(' '));
  return text;
}

bool buttonsStand(const Frames& f) {
  if (f.stacked) {
    return f.retry.y() - bottomOf(f.quit) == 10 && rightOf(f.quit) == rightOf(f.retry);
  }
  return f.retry.x() - rightOf(f.quit) == 10 && f.quit.center().y() == f.retry.center().y();
}

}  // namespace

bool showsWholeTitle(const InstallerButton& button) {
  QString written = button.title();
  written.replace(QLatin1Char('&'), QLatin1String("&&"));
  return withoutBreaks(button.text()) == withoutBreaks(written) &&
         button.width() >= button.sizeHint().width() &&
         button.height() >= button.sizeHint().height();
}

bool relationsHold(InstallerWindow& window) {
  const Frames f = framesOf(window);
  auto& widget = window.window();
  const auto& d = f.spacing;
  const bool barRoom = f.bar.height() > 0;
  return f.status.x() == 24 && rightOf(f.status) == f.content.width() - 24 &&
         f.status.y() == d.statusTop && f.bar.x() == f.status.x() &&
         rightOf(f.bar) == rightOf(f.status) &&
         (barRoom ? f.bar.y() >= bottomOf(f.status) + d.statusToBar &&
                        bottomOf(f.bar) == f.row.y() - d.barToButtons
                  : bottomOf(f.status) + d.statusToBar <= f.row.y()) &&
         rightOf(f.row) == rightOf(f.status) &&
         bottomOf(f.row) == f.content.height() - d.buttonsBottom && buttonsStand(f) &&
         f.quit.x() >= 24 && f.retry.x() >= 24 &&
         f.content.width() >= widget.requiredContentWidth() &&
         f.content.width() <= widget.widthBound() &&
         f.content.height() >= widget.requiredContentHeight() &&
         f.content.height() <= widget.heightBound() && showsWholeTitle(window.quit()) &&
         showsWholeTitle(window.retry());
}

void expectRelations(InstallerWindow& window, const std::string& name) {
  const Frames f = framesOf(window);
  auto& widget = window.window();
  // 440 wide, or wider within the bound where the texts need it; narrower only where the screen
  // is; never higher than the screen.
  EXPECT_GE(f.content.width(), std::min(440, widget.widthBound())) << name;
  EXPECT_LE(f.content.width(), widget.widthBound()) << name;
  EXPECT_GE(f.content.width(), widget.requiredContentWidth()) << name;
  EXPECT_GE(f.content.height(), widget.requiredContentHeight()) << name;
  EXPECT_LE(f.content.height(), widget.heightBound()) << name;
  EXPECT_EQ(f.status.x(), 24) << name;
  EXPECT_EQ(rightOf(f.status), f.content.width() - 24) << name;
  EXPECT_EQ(f.status.width(), f.content.width() - 48) << name;
  // 23, 12, 16 and 17 points from top to bottom, or the smaller distances on a screen too low.
  const auto& d = f.spacing;
  EXPECT_TRUE(d == InstallerWindowWidget::ordinarySpacing ||
              d == InstallerWindowWidget::compactSpacing)
      << name;
  EXPECT_EQ(f.status.y(), d.statusTop) << name;
  EXPECT_EQ(f.bar.x(), f.status.x()) << name;
  EXPECT_EQ(rightOf(f.bar), rightOf(f.status)) << name;
  if (f.bar.height() > 0) {
    EXPECT_GE(f.bar.y(), bottomOf(f.status) + d.statusToBar) << name;
    EXPECT_EQ(bottomOf(f.bar), f.row.y() - d.barToButtons) << name;
  } else {
    // A hidden bar leaves its room to the status, only with the smaller distances.
    EXPECT_TRUE(window.progressIndicator().isHidden()) << name;
    EXPECT_TRUE(d == InstallerWindowWidget::compactSpacing) << name;
    EXPECT_LE(bottomOf(f.status) + d.statusToBar, f.row.y()) << name;
  }
  EXPECT_EQ(rightOf(f.row), rightOf(f.status)) << name;
  EXPECT_EQ(bottomOf(f.row), f.content.height() - d.buttonsBottom) << name;
  if (f.stacked) {
    // Quit above Retry, 10 points apart, both at the text's right edge.
    EXPECT_EQ(f.retry.y() - bottomOf(f.quit), 10) << name;
    EXPECT_EQ(rightOf(f.quit), rightOf(f.retry)) << name;
  } else {
    // Quit stands to the left of Retry, 10 points apart, both centred on the row.
    EXPECT_EQ(f.retry.x() - rightOf(f.quit), 10) << name;
    EXPECT_EQ(f.quit.center().y(), f.retry.center().y()) << name;
  }
  EXPECT_GT(f.quit.width(), 0) << name;
  EXPECT_GT(f.retry.width(), 0) << name;
  // Nothing sticks out of the content: both buttons stand within the margins.
  EXPECT_GE(f.quit.x(), 24) << name;
  EXPECT_GE(f.retry.x(), 24) << name;
  EXPECT_LE(rightOf(f.retry), f.content.width() - 24) << name;
  // No title is cut.
  for (const InstallerButton* button : {&window.quit(), &window.retry()}) {
    EXPECT_TRUE(showsWholeTitle(*button))
        << name << ": " << button->title().toStdString() << " shows as "
        << button->text().toStdString() << " in " << button->width() << "x" << button->height()
        << ", needs " << button->sizeHint().width() << "x" << button->sizeHint().height();
  }
}

}  // namespace corvane::testing
