/*
 * Turns a month name into its number and a date with clock time into one 32-bit count of seconds,
 * taking month starts from tables and leap days from a closed formula.
 */
#include "system/calendar.h"

#include <array>

namespace kqhal::sysinfo {
namespace {

constexpr std::array<const char*, 12> kMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<uint32_t, 12> kDaysBefore = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr std::array<uint32_t, 12> kDaysBeforeLeap = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};

constexpr uint32_t kDay = 86400;
constexpr uint32_t kYear = 365 * kDay;

// Leap years in [1, n] for n >= 0.
int64_t leap_years_through(int64_t n) { return n / 4 - n / 100 + n / 400; }

}  // namespace

int month_number(std::string_view token) {
  if (token.empty()) return 0;
  for (size_t i = 0; i < kMonthNames.size(); ++i) {
    // The token may sit anywhere in the name and the earliest month wins, so "ber" gives 9.
    if (std::string_view(kMonthNames[i]).find(token) != std::string_view::npos) return static_cast<int>(i) + 1;
  }
  return 0;
}

bool is_leap_year(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint32_t seconds_since_2000(int32_t year, int month, int32_t day, int32_t hours, int32_t minutes, int32_t seconds) {
  if (month < 1 || month > 12) return 0;
  const auto& before = is_leap_year(year) ? kDaysBeforeLeap : kDaysBefore;
  // Unsigned arithmetic wraps where the board's 32-bit int would; no
  // signed overflow whatever the announcement holds.
  uint32_t t = static_cast<uint32_t>(year - int64_t{2000}) * kYear;
  // The day is not range-checked: day 0 of January wraps to one day before the year starts.
  t += (before[month - 1] + static_cast<uint32_t>(day) - 1) * kDay;
  t += static_cast<uint32_t>(hours) * 3600 + static_cast<uint32_t>(minutes) * 60 + static_cast<uint32_t>(seconds);
  // Counts the leap days of finished years only; the year's own comes from its table. For 2024
  // that is 490 - 484 = 6 days, 2000 to 2020.
  if (year > 2000) t += static_cast<uint32_t>(leap_years_through(year - 1) - leap_years_through(1999)) * kDay;
  return t;
}

}  // namespace kqhal::sysinfo
