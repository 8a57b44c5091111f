/*
 * Each change stores one part of the state and then calls refresh, which derives the bar's range
 * and value from all three fields.
 */
#include "app/window/progress_indicator.h"

#include <algorithm>
#include <cmath>

namespace corvane {

ProgressIndicator::ProgressIndicator(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  refresh();
}

void ProgressIndicator::setIndeterminate(bool indeterminate) {
  indeterminate_ = indeterminate;
  refresh();
}

void ProgressIndicator::setDoubleValue(double value) {
  // NaN is caught first because clamp would pass it through: its comparisons with NaN are false.
  value_ = std::isnan(value) ? 0 : std::clamp(value, 0.0, 100.0);
  refresh();
}

void ProgressIndicator::startAnimation() {
  animating_ = true;
  refresh();
}

void ProgressIndicator::stopAnimation() {
  animating_ = false;
  refresh();
}

void ProgressIndicator::refresh() {
  if (indeterminate_ && animating_) {
    setRange(0, 0);
    return;
  }
  setRange(0, 100);
  // Rounded for display only: 99.5 shows as 100, while value_ keeps the fraction.
  setValue(indeterminate_ ? 0 : static_cast<int>(std::lround(value_)));
}

}  // namespace corvane
