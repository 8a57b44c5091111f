// A label that wraps its text within a fixed width and shows at most a few lines; a text that
// needs more ends its last line with an ellipsis, and then the whole text is its tooltip and its
// accessible description. The whole text stays its accessible name.
#pragma once

#include <QLabel>
#include <QString>

namespace corvane {

class StatusLabel : public QLabel {
 public:
  explicit StatusLabel(QWidget* parent = nullptr);

  void setStatusText(const QString& text);
  // The whole text, as set.
  const QString& statusText() const { return text_; }
  void setMaximumNumberOfLines(int lines);
  void setPreferredMaxLayoutWidth(int width);
  // How many lines the text takes on screen.
  int displayedLineCount() const { return lines_; }
  // How many lines the whole text needs when wrapped within `width`, whatever the limit.
  int lineCountAt(int width) const;
  bool isTruncated() const { return truncated_; }
  // The height the label takes with `lines` lines of text in its font, the room the window keeps
  // for the status whatever the text.
  int heightForLines(int lines) const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void relayout();
  // The text with its line breaks as the layout reads them.
  QString layoutText() const;

  QString text_;
  int maximumLines_ = 0;  // 0: no limit
  int width_ = 0;
  int lines_ = 0;
  bool truncated_ = false;
};

}  // namespace corvane
