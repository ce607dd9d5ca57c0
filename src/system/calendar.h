// Build times of the firmware announcements: a calendar date and clock time
// as seconds since 2000-01-01 00:00:00 (no time zone), in the 32-bit
// arithmetic the board's other software uses.
#pragma once

#include <stdint.h>

#include <string_view>

namespace kqhal::sysinfo {

// The number (1-12) of the first month name, January to December, that
// contains `token` (case-sensitive: "Oct" and "October" give 10, "Ju" gives
// 6). 0 when no name contains it or the token is empty.
int month_number(std::string_view token);

// Whether `year` is a leap year of the Gregorian calendar.
bool is_leap_year(int32_t year);

// Seconds from 2000-01-01 00:00:00 to the given moment: 365-day years from
// 2000, one day more for every leap year in [2000, year), the days before
// `month` (1-12, else 0 is returned) in that year's table, then day - 1
// days and the clock time. Computed modulo 2^32 (years before 2000 count
// negative years and no leap days), without looping over the years.
uint32_t seconds_since_2000(int32_t year, int month, int32_t day, int32_t hours, int32_t minutes, int32_t seconds);

}  // namespace kqhal::sysinfo
