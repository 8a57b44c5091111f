// The totals line of the ZIP listing tool ("3 files, 35 bytes uncompressed, ...") and the limits
// an archive must keep before anything of it is expanded.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

inline constexpr std::int64_t maximumArchiveEntries = 10'000;
inline constexpr std::int64_t maximumArchiveBytes = 2'147'483'648;  // 2 GiB

// What the listing declares: the number of entries (folders included) and their total size when
// expanded. The extraction is bounded by both.
struct ArchiveTotals {
  std::int64_t entries = 0;
  std::int64_t bytes = 0;
  bool operator==(const ArchiveTotals&) const = default;
};

// The totals from the first place in `listing` that matches
// "([0-9]+) files?, ([0-9]+) bytes uncompressed", whatever their values; nothing when there is
// no match or a count does not fit 64 bits. For the tools that read a listing they made
// themselves; the installer judges the listing with archiveTotals().
std::optional<ArchiveTotals> listedTotals(std::string_view listing);

// The listed totals when the entry count is within 1...10,000 and the size within 1...2 GiB.
// Otherwise fails with `failed`, the reason naming the limit and the figure listed ("the archive's
// listing has 10,001 entries, at most 10,000 are allowed") or the missing totals line. The entry
// count is judged before the size is looked at.
ArchiveTotals archiveTotals(std::string_view listing);

}  // namespace corvane
