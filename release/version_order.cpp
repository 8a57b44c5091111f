/*
 * Orders two version texts by splitting each at its dots and comparing the digit runs pairwise
 * from the left until a pair differs. The runs are never converted to integers, so a long one
 * cannot overflow. They are views into the caller's texts and are used only during the call.
 */
#include "release/version_order.h"

#include <algorithm>
#include <string>
#include <vector>

namespace corvane {
namespace {

// The parts without their leading zeros; nothing when the text is not a dotted version.
std::optional<std::vector<std::string_view>> partsOf(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    std::string_view part =
        text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // An empty text, a dot at either end and two dots in a row each leave an empty part, so "1."
    // is refused.
    if (part.empty()) {
      return std::nullopt;
    }
    for (const char c : part) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
    }
    // For a run of zeros the search gives npos, which min caps at the size: "007" becomes "7" and
    // "0" becomes empty. Empty therefore stands for zero, and compareVersions uses the same form
    // for missing parts.
    part.remove_prefix(std::min(part.find_first_not_of('0'), part.size()));
    parts.push_back(part);
    if (dot == std::string_view::npos) {
      return parts;
    }
    start = dot + 1;
  }
}

// Two numbers without leading zeros: the longer is the larger, else the digits decide.
std::strong_ordering compareNumbers(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) {
    return left.size() <=> right.size();
  }
  const int order = left.compare(right);
  return order < 0   ? std::strong_ordering::less
         : order > 0 ? std::strong_ordering::greater
                     : std::strong_ordering::equal;
}

}  // namespace

std::optional<std::strong_ordering> compareVersions(std::string_view left, std::string_view right) {
  const auto leftParts = partsOf(left);
  const auto rightParts = partsOf(right);
  if (!leftParts || !rightParts) {
    return std::nullopt;
  }
  const std::size_t count = std::max(leftParts->size(), rightParts->size());
  for (std::size_t index = 0; index < count; ++index) {
    const std::string_view a = index < leftParts->size() ? (*leftParts)[index] : std::string_view();
    const std::string_view b =
        index < rightParts->size() ? (*rightParts)[index] : std::string_view();
    // For "2.10.0" and "2.9.1" the first parts are equal, then "10" is longer than "9" and the
    // result is greater; the last parts are not looked at.
    if (const auto order = compareNumbers(a, b); order != 0) {
      return order;
    }
  }
  return std::strong_ordering::equal;
}

}  // namespace corvane
