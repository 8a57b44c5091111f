// How every figure is measured and printed: interleaved pairs of our run and the reference's
// (A B A B ...) after a warm-up, judged on the median, one line per figure:
//
//   NAME ratio MEDIAN MIN MAX target TARGET met|missed|smoke
//   NAME value MEDIAN UNIT target TARGET met|missed|smoke
//
// followed by comment lines ("# ...") with the times behind the figure.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace corvane::bench {

inline constexpr int warmUpPairs = 1;
inline constexpr int measuredPairs = 5;

// How a run measures: in full (a warm-up pair, then the figure's pairs, each judged against its
// target), or as a smoke run, which only shows that every figure's set-up still works: one pair
// per figure, no warm-up, and no target judged ("smoke" where "met" or "missed" would be).
struct RunShape {
  bool smoke = false;

  int warmUp() const { return smoke ? 0 : warmUpPairs; }
  // The pairs (or runs) a figure measures after its warm-up, `usual` in a full run.
  int measured(int usual = measuredPairs) const { return smoke ? 1 : usual; }
};

struct Pairs {
  std::vector<double> ours;       // seconds, one per measured pair
  std::vector<double> reference;  // seconds, one per measured pair
};

// Runs `ours` then `reference`, shape.warmUp() times unrecorded and then shape.measured(`usual`)
// times.
Pairs interleavedPairs(const RunShape& shape, const std::function<double()>& ours,
                       const std::function<double()>& reference, int usual = measuredPairs);

double median(std::vector<double> values);

// A ratio figure: ours / reference per pair; met when the median is at most `target`.
void printRatio(const RunShape& shape, const std::string& name, const Pairs& pairs, double target);
// A value figure; met when the median is at most `target` (below it, with `strictlyBelow`).
void printValue(const RunShape& shape, const std::string& name, const std::vector<double>& values,
                const std::string& unit, double target, bool strictlyBelow = false);
// A comment line under the figures.
void printNote(const std::string& text);

}  // namespace corvane::bench
