// The parts of a download's file that hold the resource's bytes, as sorted, disjoint half-open
// extents [first, end). Several connections write one file at different offsets; this is what
// they have put on disk between them, what resume data records, and what the digest may read.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace corvane::platform {

struct ByteExtent {
  std::int64_t first = 0;
  std::int64_t end = 0;  // one past the last byte
  std::int64_t size() const { return end - first; }
  bool operator==(const ByteExtent&) const = default;
};

// Extents as a value: sorted, disjoint, none empty, touching ones merged.
class ByteExtents {
 public:
  ByteExtents() = default;
  explicit ByteExtents(std::vector<ByteExtent> extents);

  void add(ByteExtent extent);
  const std::vector<ByteExtent>& extents() const { return extents_; }
  bool empty() const { return extents_.empty(); }
  // Bytes from 0 on with no gap.
  std::int64_t prefix() const;
  std::int64_t total() const;
  // The parts of [first, end) that no extent covers, in order.
  std::vector<ByteExtent> missing(std::int64_t first, std::int64_t end) const;
  // Whether `extent` lies wholly inside one extent.
  bool covers(ByteExtent extent) const;

 private:
  std::vector<ByteExtent> extents_;
};

// The extents of one download's file while its writers add to them, from any thread. Whoever
// follows the complete prefix (the digest) hears of every growth of it.
class LandedExtents {
 public:
  using PrefixListener = std::function<void(std::int64_t prefix)>;

  explicit LandedExtents(ByteExtents kept = {});
  LandedExtents(const LandedExtents&) = delete;
  LandedExtents& operator=(const LandedExtents&) = delete;

  // From now on `listener` hears of the prefix's growth.
  void setListener(PrefixListener listener);
  // Bytes [first, end) are in the file.
  void add(ByteExtent extent);
  // The file was emptied.
  void reset();
  ByteExtents snapshot() const;

 private:
  mutable std::mutex mutex_;
  ByteExtents extents_;
  PrefixListener listener_;
};

}  // namespace corvane::platform
