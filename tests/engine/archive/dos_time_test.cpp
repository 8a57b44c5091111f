#include "engine/archive/dos_time.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace corvane {
namespace {

// The process's time zone for one test; the test runs no other thread meanwhile.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* previous = std::getenv("TZ")) {
      previous_ = previous;
    }
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

std::uint16_t dosDate(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
std::uint16_t dosTime(int hour, int minute, int second) {
  return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// What the C library's ZIP readers compute: mktime(3) of the fields, daylight saving unknown.
std::int64_t byMktime(std::uint16_t date, std::uint16_t time) {
  struct tm fields {};
  fields.tm_year = ((date >> 9) & 0x7f) + 80;
  fields.tm_mon = ((date >> 5) & 0x0f) - 1;
  fields.tm_mday = date & 0x1f;
  fields.tm_hour = (time >> 11) & 0x1f;
  fields.tm_min = (time >> 5) & 0x3f;
  fields.tm_sec = (time << 1) & 0x3e;
  fields.tm_isdst = -1;
  return ::mktime(&fields);
}

std::int64_t offsetAt(std::int64_t instant) {
  const auto moment = static_cast<time_t>(instant);
  struct tm local {};
  ::localtime_r(&moment, &local);
  return local.tm_gmtoff;
}

// Every day of several years, at several times of day, in zones with and without daylight
// saving (Lord Howe's changes by half an hour), out-of-range fields included. Local times that
// a change skips or repeats have no one answer and are left out: within two hours of a change.
TEST(DosTime, AgreesWithMktimeWithoutItsLookupPerCall) {
  for (const char* zone :
       {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata", "UTC"}) {
    SCOPED_TRACE(zone);
    const ScopedZone scoped(zone);
    const DosTimeConverter converter;
    int compared = 0;
    int differing = 0;
    std::string first;
    for (const int year : {1980, 1999, 2000, 2024, 2025, 2037, 2038, 2100, 2107}) {
      for (int month = 0; month <= 15; ++month) {
        for (int day = 0; day <= 31; ++day) {
          for (const auto& [hour, minute, second] : {std::tuple{0, 0, 0},
                                                     {2, 30, 0},
                                                     {3, 17, 34},
                                                     {12, 0, 58},
                                                     {23, 59, 62},
                                                     {31, 63, 62}}) {
            const std::uint16_t date = dosDate(year, month, day);
            const std::uint16_t time = dosTime(hour, minute, second);
            const std::int64_t expected = byMktime(date, time);
            if (offsetAt(expected - 7200) != offsetAt(expected + 7200)) {
              continue;
            }
            ++compared;
            const std::int64_t converted = converter.toEpoch(date, time);
            if (converted != expected && differing++ == 0) {
              first = std::to_string(year) + "-" + std::to_string(month) + "-" +
                      std::to_string(day) + " " + std::to_string(hour) + ":" +
                      std::to_string(minute) + ":" + std::to_string(second) + ": " +
                      std::to_string(converted) + " against " + std::to_string(expected);
            }
          }
        }
      }
    }
    EXPECT_GT(compared, 20'000);
    EXPECT_EQ(differing, 0) << "first: " << first;
  }
}

// The zone is looked up when the converter is made, never again per conversion, where mktime(3)
// looks it up on every call.
TEST(DosTime, LooksTheZoneUpOnlyWhenMade) {
  const std::uint16_t date = dosDate(2025, 7, 1);
  const std::uint16_t time = dosTime(12, 0, 0);
  const ScopedZone scoped("Europe/Berlin");
  const DosTimeConverter converter;
  ::setenv("TZ", "America/New_York", 1);
  EXPECT_EQ(converter.toEpoch(date, time), 1751364000);  // 10:00 UTC, as in Berlin
  EXPECT_EQ(byMktime(date, time), 1751385600);           // 16:00 UTC, as in New York
}

}  // namespace
}  // namespace corvane
