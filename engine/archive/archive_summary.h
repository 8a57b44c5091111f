// The totals line of the ZIP listing tool ("3 files, 35 bytes uncompressed, ...") and the limits
// an archive must keep before anything of it is expanded.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

inline constexpr std::int64_t maximumArchiveEntries = 10'000;
inline constexpr std::int64_t maximumArchiveBytes = 2'147'483'648;  // 2 GiB

// The total uncompressed size from the first place in `listing` that matches
// "([0-9]+) files?, ([0-9]+) bytes uncompressed", when the entry count is within 1...10,000 and
// the size within 1...2 GiB; nothing otherwise (no match, a count that does not fit 64 bits).
std::optional<std::int64_t> archiveUncompressedSize(std::string_view listing);

}  // namespace corvane
