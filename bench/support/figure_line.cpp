/*
 * Collects paired timings, reduces them to a median and prints the result with its verdict.
 * Warm-up pairs are run but dropped, and the run shape decides both how many pairs count and
 * whether a target is judged at all. Each figure goes out as one machine-style line followed by a
 * note, and standard output is flushed so that results appear as they are made.
 */
#include "bench/support/figure_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace corvane::bench {
namespace {

std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// Enough digits that a figure near its target is not rounded across it.
int digitsFor(double value) {
  // Smaller values get more decimals: 250 prints as 250.0, 12.5 as 12.50, 2 as 2.000 and 1.0496 in
  // full, where three decimals would show 1.050.
  const double size = std::abs(value);
  return size >= 100 ? 1 : size >= 10 ? 2 : size >= 1.5 ? 3 : 4;
}

// A smoke run's single pair, measured at no particular moment, says nothing about a target.
const char* verdict(const RunShape& shape, bool met) {
  return shape.smoke ? "smoke" : met ? "met" : "missed";
}

}  // namespace

Pairs interleavedPairs(const RunShape& shape, const std::function<double()>& ours,
                       const std::function<double()>& reference, int usual) {
  Pairs pairs;
  const int warmUp = shape.warmUp();
  // A full run with five usual pairs loops six times and drops pair 0; a smoke run loops once and
  // keeps it.
  for (int pair = 0; pair < warmUp + shape.measured(usual); ++pair) {
    const double a = ours();
    const double b = reference();
    if (pair >= warmUp) {
      pairs.ours.push_back(a);
      pairs.reference.push_back(b);
    }
  }
  return pairs;
}

// Takes a copy, so sorting leaves the caller's order, and with it the pairing, intact. An even
// count averages the middle two: 1, 2, 3, 10 gives 2.5.
double median(std::vector<double> values) {
  if (values.empty()) {
    throw std::logic_error("the median of nothing");
  }
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void printRatio(const RunShape& shape, const std::string& name, const Pairs& pairs, double target) {
  std::vector<double> ratios;
  for (std::size_t pair = 0; pair < pairs.ours.size(); ++pair) {
    // Dividing within each pair cancels conditions both runs shared. Ours 1, 2, 9 against 4, 2, 3
    // gives ratios 0.25, 1, 3 and a median of 1, while the medians alone would give 2/3.
    ratios.push_back(pairs.ours[pair] / pairs.reference[pair]);
  }
  // This throws on an empty list, before the minimum and maximum below are dereferenced.
  const double middle = median(ratios);
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  // The verdict uses the unrounded median: 0.4004 prints as 0.400 yet misses a target of 0.40.
  std::printf("%s ratio %s %s %s target %s %s\n", name.c_str(), fixed(middle, 3).c_str(),
              fixed(*low, 3).c_str(), fixed(*high, 3).c_str(), fixed(target, 2).c_str(),
              verdict(shape, middle <= target));
  printNote(name + ": ours median " + fixed(median(pairs.ours), 3) + " s, reference median " +
            fixed(median(pairs.reference), 3) + " s, " + std::to_string(ratios.size()) +
            " pairs after " + std::to_string(shape.warmUp()) + " warm-up");
  std::fflush(stdout);
}

void printValue(const RunShape& shape, const std::string& name, const std::vector<double>& values,
                const std::string& unit, double target, bool strictlyBelow) {
  const double middle = median(values);
  // A median equal to the target is met unless strictlyBelow is set.
  const bool met = strictlyBelow ? middle < target : middle <= target;
  std::printf("%s value %s %s target %s %s\n", name.c_str(),
              fixed(middle, digitsFor(middle)).c_str(), unit.c_str(),
              fixed(target, digitsFor(target)).c_str(), verdict(shape, met));
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  printNote(name + ": " + std::to_string(values.size()) + " runs, min " +
            fixed(*low, digitsFor(*low)) + ", max " + fixed(*high, digitsFor(*high)) + " " + unit);
  std::fflush(stdout);
}

void printNote(const std::string& text) {
  std::printf("# %s\n", text.c_str());
  std::fflush(stdout);
}

}  // namespace corvane::bench
