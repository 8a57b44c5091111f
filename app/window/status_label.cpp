#include "app/window/status_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMargins>
#include <QRect>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>

namespace corvane {

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent) {
  // Translations are shown as they are: never read as markup.
  setTextFormat(Qt::PlainText);
  setWordWrap(false);  // the lines are broken here, within the preferred width
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void StatusLabel::setStatusText(const QString& text) {
  if (text == text_ && !text.isEmpty()) {
    return;
  }
  text_ = text;
  setAccessibleName(text);
  relayout();
}

void StatusLabel::setMaximumNumberOfLines(int lines) {
  if (lines == maximumLines_) {
    return;
  }
  maximumLines_ = lines;
  relayout();
}

void StatusLabel::setPreferredMaxLayoutWidth(int width) {
  if (width == width_) {
    return;
  }
  width_ = width;
  setFixedWidth(width);
  relayout();
}

int StatusLabel::heightForLines(int lines) const {
  // Latin letters with ascenders and descenders, and a CJK character, so that the lines are as high
  // as those of any shipped language, whose fallback fonts can be taller than the Latin font.
  const QString line = QStringLiteral("Ag\u00C5\u3042\uD55C\u4E2D");
  QStringList probe;
  for (int index = 0; index < lines; ++index) {
    probe << line;
  }
  // As the label measures itself: the text's bounding box within the contents margins.
  const QRect box =
      fontMetrics().boundingRect(QRect(0, 0, std::max(width_, 1), 1 << 20),
                                 Qt::AlignLeft | Qt::AlignTop, probe.join(QLatin1Char('\n')));
  const QMargins margins = contentsMargins();
  return box.height() + margins.top() + margins.bottom() + 2 * margin();
}

QString StatusLabel::layoutText() const {
  QString text = text_;
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return text;
}

int StatusLabel::lineCountAt(int width) const {
  const QString text = layoutText();
  if (text.isEmpty()) {
    return 0;
  }
  if (width <= 0) {
    return 1;
  }
  QTextLayout layout(text, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    ++lines;
  }
  layout.endLayout();
  return lines;
}

void StatusLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    relayout();
  }
}

void StatusLabel::relayout() {
  const QString text = layoutText();
  QStringList lines;
  truncated_ = false;
  if (!text.isEmpty() && width_ > 0) {
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width_);
      const bool lastAllowed = maximumLines_ > 0 && lines.size() == maximumLines_ - 1;
      if (lastAllowed && line.textStart() + line.textLength() < text.size()) {
        // More text than lines: the last line takes the rest, cut short with an ellipsis.
        QString rest = text.mid(line.textStart());
        rest.replace(QChar::LineSeparator, QLatin1Char(' '));
        lines << QFontMetrics(font()).elidedText(rest, Qt::ElideRight, width_);
        truncated_ = true;
        break;
      }
      lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
  } else if (!text.isEmpty()) {
    lines << text;
  }
  for (QString& line : lines) {
    line.remove(QChar::LineSeparator);
    while (line.endsWith(QLatin1Char(' '))) {
      line.chop(1);
    }
  }
  lines_ = static_cast<int>(lines.size());
  // Set only when it changes: each setting tells assistive technology of a change.
  const QString whole = truncated_ ? text_ : QString();
  if (toolTip() != whole) {
    setToolTip(whole);
  }
  if (accessibleDescription() != whole) {
    setAccessibleDescription(whole);
  }
  setText(lines.join(QLatin1Char('\n')));
}

}  // namespace corvane
