// libFuzzer target: the ZIP listing's totals line on arbitrary tool output.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/archive/archive_summary.h"
#include "foundation/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view listing(reinterpret_cast<const char*>(data), size);
  const auto listed = corvane::listedTotals(listing);
  std::optional<corvane::ArchiveTotals> accepted;
  try {
    accepted = corvane::archiveTotals(listing);
  } catch (const corvane::InstallerFailureError& refused) {
    if (refused.reason().empty()) {
      __builtin_trap();  // every refusal says which limit
    }
  }
  if (accepted) {
    // Accepted totals are the listed ones, within the limits.
    if (!listed || !(*listed == *accepted) || accepted->entries < 1 ||
        accepted->entries > corvane::maximumArchiveEntries || accepted->bytes < 1 ||
        accepted->bytes > corvane::maximumArchiveBytes) {
      __builtin_trap();
    }
  }
  if (listed && (listed->entries < 0 || listed->bytes < 0)) {
    __builtin_trap();  // only digits are matched
  }
  return 0;
}
