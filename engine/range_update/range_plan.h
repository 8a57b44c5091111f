// Which bytes of the archive an update fetches: the extents of the entries it needs, merged into
// fewer requests where the gap between two is small, since a request costs more than the bytes
// of a short gap.
#pragma once

#include <cstdint>
#include <vector>

namespace corvane {

// Two extents closer than this are fetched as one request, the gap included.
inline constexpr std::int64_t rangeMergeGapBytes = 64 * 1024;

struct ByteSpan {
  std::int64_t offset = 0;
  std::int64_t length = 0;
  std::int64_t end() const { return offset + length; }
  bool operator==(const ByteSpan&) const = default;
};

// `extents` in any order, possibly overlapping or empty, as requests: sorted, each extent inside
// exactly one, two merged when the gap between them is under `mergeGap` bytes (overlapping and
// touching ones always). Empty extents ask for nothing.
std::vector<ByteSpan> mergedRequests(std::vector<ByteSpan> extents,
                                     std::int64_t mergeGap = rangeMergeGapBytes);

// The bytes the requests ask for.
std::int64_t requestedBytes(const std::vector<ByteSpan>& requests);

// The parts of `wanted` that `held` (sorted, disjoint) does not cover, in order.
std::vector<ByteSpan> missingParts(const ByteSpan& wanted, const std::vector<ByteSpan>& held);

}  // namespace corvane
