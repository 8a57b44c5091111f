// How far apart two colours stand for the eye: the contrast ratio of their relative luminances
// (sRGB), from 1 (the same) to 21 (black on white). Controls that must be seen against what lies
// behind them ask for at least 3.
#pragma once

#include <QColor>

namespace corvane {

double relativeLuminance(const QColor& colour);
double contrastRatio(const QColor& first, const QColor& second);

}  // namespace corvane
