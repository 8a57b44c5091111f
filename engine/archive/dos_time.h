// The DOS date and time a ZIP entry records, which is local time, as seconds since the epoch.
#pragma once

#include <cstdint>

namespace corvane {

// Converts with the local time zone as it is when the converter is made: the zone is read then,
// once, and not again for each conversion (mktime(3) looks it up on every call, under the C
// library's process-wide lock). A time that the zone skips or repeats (a daylight-saving change)
// is taken as mktime(3) takes it when it does not know whether daylight saving is in effect.
class DosTimeConverter {
 public:
  DosTimeConverter();
  std::int64_t toEpoch(std::uint16_t date, std::uint16_t time) const;
};

}  // namespace corvane
