/*
 * Fits the title into the button and draws the focus ring. rewrap() is the one place that sets the
 * shown text: it measures the title on one line, breaks it if the width limit demands, then
 * restores the shortcut and the accessible name. It runs again when the title, the limit, the font
 * or the style changes. The ring's colour is worked out from the current palette at each painting,
 * so nothing about it is stored.
 */
#include "app/window/installer_button.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>

#include "app/window/colour_contrast.h"

namespace corvane {
namespace {

// A margin above the 3:1 that is asked for, for the shading of the button's face around its
// nominal colour.
constexpr double wantedContrast = 3.5;

// Qt takes a single "&" as a mnemonic marker and draws "&&" as one, so "Save & Go" is passed on as
// "Save && Go".
QString shownAsWritten(const QString& text) {
  QString shown = text;
  return shown.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QColor mixed(const QColor& from, const QColor& to, double share) {
  const QColor a = from.toRgb();
  const QColor b = to.toRgb();
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * share),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * share),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * share));
}

}  // namespace

InstallerButton::InstallerButton(QWidget* parent) : QPushButton(parent) {}

void InstallerButton::setTitle(const QString& title) {
  title_ = title;
  rewrap();
}

void InstallerButton::setKey(const QKeySequence& key) {
  key_ = key;
  setShortcut(key_);
}

void InstallerButton::setMaximumButtonWidth(int width) {
  if (width == maximumWidth_) {
    return;
  }
  maximumWidth_ = width;
  rewrap();
}

QSize InstallerButton::sizeHintForText(const QString& shown) const {
  // As QPushButton measures itself, for a text it does not show yet.
  QStyleOptionButton option;
  initStyleOption(&option);
  option.text = shown;
  const QSize text = fontMetrics().size(Qt::TextShowMnemonic, shown);
  option.rect.setSize(text);
  return style()->sizeFromContents(QStyle::CT_PushButton, &option, text, this);
}

QSize InstallerButton::oneLineSizeHint() const {
  return sizeHintForText(shownAsWritten(title_));
}

void InstallerButton::rewrap() {
  const QString oneLine = shownAsWritten(title_);
  QStringList lines;
  const QSize whole = sizeHintForText(oneLine);
  // What the style adds around the text: the room the lines leave.
  const int chrome = whole.width() - fontMetrics().size(Qt::TextShowMnemonic, oneLine).width();
  // If the title takes 170 on one line and the button 200, the style adds 30; a limit of 150 then
  // leaves 120 for each line.
  const int lineWidth = maximumWidth_ - chrome;
  if (maximumWidth_ > 0 && whole.width() > maximumWidth_ && lineWidth > 0 && !title_.isEmpty()) {
    QTextLayout layout(title_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(lineWidth);
      // Lines are broken on the title as written, since doubling "&" first would let a break fall
      // inside the pair. Trimming drops the space left at a break.
      lines << shownAsWritten(title_.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
  }
  if (lines.size() <= 1) {
    lines = QStringList{oneLine};
  }
  lines_ = static_cast<int>(lines.size());
  const QString shown = lines.join(QLatin1Char('\n'));
  if (text() != shown) {
    setText(shown);
    // setText() replaces the shortcut with the new text's mnemonic, here none, so the key is set
    // again.
    setShortcut(key_);
  }
  // On one line Qt reads the text back as written ("&&" as "&"); on more it would read the breaks.
  const QString name = lines_ > 1 ? title_ : QString();
  if (accessibleName() != name) {
    setAccessibleName(name);
  }
}

void InstallerButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  // Both change the measured widths, so the old line breaks may no longer fit.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    rewrap();
  }
}

QColor InstallerButton::focusRingColour(const QPalette& palette) {
  const QColor face = palette.color(QPalette::Active, QPalette::Button);
  const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
  // Towards the button's text colour, which the palette sets apart from the face.
  const QColor text = palette.color(QPalette::Active, QPalette::ButtonText);
  // 0.18 is near the luminance where black and white contrast equally with the face: 0.23 / 0.05 =
  // 4.6 against 1.05 / 0.23 = 4.57, both above wantedContrast.
  const QColor away =
      contrastRatio(text, face) > 1.5
          ? text
          : (relativeLuminance(face) > 0.18 ? QColor(Qt::black) : QColor(Qt::white));
  // Step 0 is the highlight itself, and the first mixture that stands out wins, so the ring stays
  // as near the highlight as steps of a tenth allow.
  for (int step = 0; step <= 10; ++step) {
    const QColor candidate = mixed(highlight, away, step / 10.0);
    if (contrastRatio(candidate, face) >= wantedContrast) {
      return candidate;
    }
  }
  return away;
}

void InstallerButton::paintEvent(QPaintEvent* event) {
  QPushButton::paintEvent(event);
  if (!hasFocus()) {
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(focusRingColour(palette()));
  pen.setWidth(focusRingWidth);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // The pen is centred on its path: 2 + 2 / 2 = 3, so the stroke covers 2 to 4 points inside the
  // edge.
  const qreal edge = focusRingInset + focusRingWidth / 2.0;
  painter.drawRoundedRect(QRectF(rect()).adjusted(edge, edge, -edge, -edge), 3, 3);
}

}  // namespace corvane
