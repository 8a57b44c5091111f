/*
 * Keeps half-open byte ranges sorted and merged, and lets the threads writing one download share
 * such a set. Each insertion folds in the extents it touches, so the prefix is simply the first
 * extent and gaps can be read in one pass. The locked wrapper compares the prefix before and after
 * an insertion and calls its listener only when it grew.
 */
#include "platform/url/byte_extents.h"

#include <algorithm>

namespace corvane::platform {

ByteExtents::ByteExtents(std::vector<ByteExtent> extents) {
  for (const ByteExtent& extent : extents) {
    add(extent);
  }
}

void ByteExtents::add(ByteExtent extent) {
  if (extent.end <= extent.first) {
    return;
  }
  // The first extent that ends at or after the new one's start may touch or overlap it.
  auto at = std::lower_bound(
      extents_.begin(), extents_.end(), extent.first,
      [](const ByteExtent& known, std::int64_t first) { return known.end < first; });
  auto last = at;
  // The <= also merges extents that merely touch: with [0, 10) and [20, 30) known, adding [10, 20)
  // grows to [0, 30) and replaces both.
  while (last != extents_.end() && last->first <= extent.end) {
    extent.first = std::min(extent.first, last->first);
    extent.end = std::max(extent.end, last->end);
    ++last;
  }
  at = extents_.erase(at, last);
  extents_.insert(at, extent);
}

std::int64_t ByteExtents::prefix() const {
  return !extents_.empty() && extents_.front().first == 0 ? extents_.front().end : 0;
}

std::int64_t ByteExtents::total() const {
  std::int64_t sum = 0;
  for (const ByteExtent& extent : extents_) {
    sum += extent.size();
  }
  return sum;
}

std::vector<ByteExtent> ByteExtents::missing(std::int64_t first, std::int64_t end) const {
  std::vector<ByteExtent> gaps;
  std::int64_t at = first;
  for (const ByteExtent& extent : extents_) {
    if (extent.end <= at) {
      continue;
    }
    if (extent.first >= end) {
      break;
    }
    // For [5, 40) with [0, 10) and [20, 30) known, this yields [10, 20), and the tail after the
    // loop yields [30, 40).
    if (extent.first > at) {
      gaps.push_back({at, extent.first});
    }
    at = std::max(at, extent.end);
  }
  if (at < end) {
    gaps.push_back({at, end});
  }
  return gaps;
}

bool ByteExtents::covers(ByteExtent extent) const {
  if (extent.end <= extent.first) {
    return true;
  }
  // One extent must hold it all; since touching extents are merged, a range spread over two has a
  // gap.
  return std::any_of(extents_.begin(), extents_.end(), [&](const ByteExtent& known) {
    return known.first <= extent.first && extent.end <= known.end;
  });
}

LandedExtents::LandedExtents(ByteExtents kept) : extents_(std::move(kept)) {}

void LandedExtents::setListener(PrefixListener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void LandedExtents::add(ByteExtent extent) {
  std::int64_t before = 0;
  std::int64_t after = 0;
  PrefixListener listener;
  {
    std::lock_guard lock(mutex_);
    before = extents_.prefix();
    extents_.add(extent);
    after = extents_.prefix();
    if (after > before) {
      // Copied under the lock, so setListener may replace the member while this call runs.
      listener = listener_;
    }
  }
  // Outside the lock; the listener keeps the largest prefix it hears, whatever the order.
  if (listener) {
    listener(after);
  }
}

void LandedExtents::reset() {
  std::lock_guard lock(mutex_);
  extents_ = ByteExtents();
}

ByteExtents LandedExtents::snapshot() const {
  std::lock_guard lock(mutex_);
  return extents_;
}

}  // namespace corvane::platform
