// A push button of the installer's window. Its whole title always shows: where the room it is
// given is narrower than the title's one line, the title wraps onto more lines inside the button
// instead of being cut. Its keyboard focus always shows, from the moment it has it (not only once
// Tab has been pressed): a ring in the palette's highlight colour, darkened or lightened where that
// colour would not stand out 3:1 against the button's face.
#pragma once

#include <QColor>
#include <QKeySequence>
#include <QPalette>
#include <QPushButton>
#include <QString>

namespace corvane {

class InstallerButton : public QPushButton {
 public:
  // The ring's width in points, and how far inside the button's edge it is drawn.
  static constexpr int focusRingWidth = 2;
  static constexpr int focusRingInset = 2;

  explicit InstallerButton(QWidget* parent = nullptr);

  // The title as written: "&" is no mnemonic. Assistive technology reads it whole, on one line.
  void setTitle(const QString& title);
  const QString& title() const { return title_; }
  // The key that presses the button while it is enabled, kept whatever its title (Qt would take
  // a new title's mnemonic in its place). None by default.
  void setKey(const QKeySequence& key);
  // The widest the button may be; its title wraps to stay within it. 0: no limit.
  void setMaximumButtonWidth(int width);
  // The button's size with its title on one line, whatever the limit.
  QSize oneLineSizeHint() const;
  int titleLineCount() const { return lines_; }

  // The colour of the focus ring on a button drawn with `palette`.
  static QColor focusRingColour(const QPalette& palette);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rewrap();
  QSize sizeHintForText(const QString& shown) const;

  QString title_;
  QKeySequence key_;
  int maximumWidth_ = 0;
  int lines_ = 1;
};

}  // namespace corvane
