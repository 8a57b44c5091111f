/*
 * Does the arithmetic on byte ranges: joining extents into requests, adding up their lengths and
 * finding what held ranges leave uncovered. The functions share no state, but missingParts needs
 * the sorted, disjoint order that mergedRequests produces.
 */
#include "engine/range_update/range_plan.h"

#include <algorithm>

namespace corvane {

std::vector<ByteSpan> mergedRequests(std::vector<ByteSpan> extents, std::int64_t mergeGap) {
  std::erase_if(extents, [](const ByteSpan& extent) { return extent.length <= 0; });
  std::sort(extents.begin(), extents.end(),
            [](const ByteSpan& a, const ByteSpan& b) { return a.offset < b.offset; });
  std::vector<ByteSpan> requests;
  for (const ByteSpan& extent : extents) {
    // With a mergeGap of 100, {0, 50} and {120, 30} lie 70 apart and become {0, 150}.
    if (!requests.empty() && extent.offset - requests.back().end() < mergeGap) {
      ByteSpan& last = requests.back();
      // The larger end wins, as an extent may lie wholly inside the one before it.
      last.length = std::max(last.end(), extent.end()) - last.offset;
    } else {
      requests.push_back(extent);
    }
  }
  return requests;
}

std::int64_t requestedBytes(const std::vector<ByteSpan>& requests) {
  std::int64_t total = 0;
  for (const ByteSpan& request : requests) {
    total += request.length;
  }
  return total;
}

std::vector<ByteSpan> missingParts(const ByteSpan& wanted, const std::vector<ByteSpan>& held) {
  std::vector<ByteSpan> missing;
  std::int64_t at = wanted.offset;
  // For wanted {10, 20} and held {0, 15}, {20, 5}, at moves to 15, {15, 5} is missing, at moves to
  // 25, and {25, 5} is left for the end.
  for (const ByteSpan& part : held) {
    if (part.end() <= at) {
      continue;
    }
    if (part.offset >= wanted.end()) {
      break;
    }
    if (part.offset > at) {
      missing.push_back({at, part.offset - at});
    }
    at = std::max(at, part.end());
  }
  if (at < wanted.end()) {
    missing.push_back({at, wanted.end() - at});
  }
  return missing;
}

}  // namespace corvane
