#include "engine/archive/dos_time.h"

#include <time.h>

namespace corvane {
namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar (month 1...12).
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The zone's offset from UTC at `instant`. localtime_r(3) uses the zone already read, without
// looking it up again.
std::int64_t offsetAt(std::int64_t instant) {
  const auto moment = static_cast<time_t>(instant);
  struct tm local {};
  if (::localtime_r(&moment, &local) == nullptr) {
    return 0;
  }
  return local.tm_gmtoff;
}

}  // namespace

DosTimeConverter::DosTimeConverter() {
  ::tzset();
}

std::int64_t DosTimeConverter::toEpoch(std::uint16_t date, std::uint16_t time) const {
  // The fields as the ZIP format packs them, out-of-range values carried over as mktime(3)
  // carries them (month 0 is December of the year before, day 0 the month's last day before).
  std::int64_t year = 1980 + ((date >> 9) & 0x7f);
  std::int64_t month = ((date >> 5) & 0x0f) - 1;  // 0...11, or -1...14 in a damaged record
  const std::int64_t day = date & 0x1f;
  year += month >= 0 ? month / 12 : (month - 11) / 12;
  month = ((month % 12) + 12) % 12;
  const std::int64_t seconds =
      ((time >> 11) & 0x1f) * 3600 + ((time >> 5) & 0x3f) * 60 + ((time << 1) & 0x3e);
  const std::int64_t asIfUtc = (daysFromCivil(year, month + 1, 1) + day - 1) * 86400 + seconds;
  // The offset in effect at the local time: guessed from the offset at the same reading in UTC,
  // then corrected once if the guess lands on the other side of a change.
  const std::int64_t guess = asIfUtc - offsetAt(asIfUtc);
  const std::int64_t offset = offsetAt(guess);
  const std::int64_t corrected = asIfUtc - offset;
  return offsetAt(corrected) == offset ? corrected : guess;
}

}  // namespace corvane
