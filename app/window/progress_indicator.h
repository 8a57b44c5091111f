// A progress bar with the states the installer shows: determinate at a value from 0 to 100, or
// indeterminate, animated or still. Qt draws an indeterminate, animated bar as a busy bar.
#pragma once

#include <QProgressBar>

namespace corvane {

class ProgressIndicator : public QProgressBar {
 public:
  explicit ProgressIndicator(QWidget* parent = nullptr);

  void setIndeterminate(bool indeterminate);
  bool isIndeterminate() const { return indeterminate_; }
  // Clamped to the range 0...100.
  void setDoubleValue(double value);
  double doubleValue() const { return value_; }
  void startAnimation();
  void stopAnimation();
  bool isAnimating() const { return animating_; }

 private:
  void refresh();

  bool indeterminate_ = true;
  bool animating_ = false;
  double value_ = 0;
};

}  // namespace corvane
