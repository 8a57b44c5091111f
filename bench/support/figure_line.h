// How every figure is measured and printed: interleaved pairs of our run and the reference's
// (A B A B ...) after a warm-up, judged on the median, one line per figure:
//
//   NAME ratio MEDIAN MIN MAX target TARGET met|missed
//   NAME value MEDIAN UNIT target TARGET met|missed
//
// followed by comment lines ("# ...") with the times behind the figure.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace corvane::bench {

inline constexpr int warmUpPairs = 1;
inline constexpr int measuredPairs = 5;

struct Pairs {
  std::vector<double> ours;       // seconds, one per measured pair
  std::vector<double> reference;  // seconds, one per measured pair
};

// Runs `ours` then `reference`, warmUpPairs times unrecorded and then `measured` times.
Pairs interleavedPairs(const std::function<double()>& ours,
                       const std::function<double()>& reference, int measured = measuredPairs);

double median(std::vector<double> values);

// A ratio figure: ours / reference per pair; met when the median is at most `target`.
void printRatio(const std::string& name, const Pairs& pairs, double target);
// A value figure; met when the median is at most `target` (below it, with `strictlyBelow`).
void printValue(const std::string& name, const std::vector<double>& values, const std::string& unit,
                double target, bool strictlyBelow = false);
// A comment line under the figures.
void printNote(const std::string& text);

}  // namespace corvane::bench
