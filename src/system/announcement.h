// Firmware announcements: the first line of a text file in which a running
// component names its version and build time, e.g. on the kernel command
// line
//
//   ... kqboot=0x0205 date:Oct 9 2024 time:16:51:15 ...
//
// the key, one separator, the version as "0x" and hexadecimal digits, later
// "date:" with a month name, a day and a year, later "time:" with hours,
// minutes and seconds as two-digit fields (a trailing comma is allowed).
//
// Messages of this unit begin "[V2.1.08(R)] [kqhal_system] [<line>]:".
#pragma once

#include <stdint.h>

#include <string_view>

namespace kqhal::sysinfo {

// Reads the announcement of `key` in the first line (up to 1023 characters)
// of `file`, through the kernel boundary.
//
// Returns 0 when the version and time were stored into *ver and *time, and
// also 0 for an empty file (both left untouched). Returns -1, after a
// message, when an argument is NULL, the file cannot be opened, the key,
// "date:" or "time:" is missing, or the date or time cannot be parsed: a
// month token of more than 15 characters or one that names no month, a
// time token of more than 63 characters, a missing or out-of-range number.
// Once the key is found *ver is set, whatever follows.
//
// The key is taken where it first starts a word (at the start of the line
// or after a character that is not a letter, digit or '_'), so "boot" is
// not taken from inside "kqboot" when "boot=" is announced too; without
// such a place, at its first plain occurrence.
int read_announcement(const char* file, const char* key, uint32_t* ver, uint32_t* time);

// The parse of read_announcement on a first line already read (`line`, its
// newline included when it has one): the same results and messages, from
// the search for the key on. `key`, `ver` and `time` must not be NULL.
int parse_announcement(std::string_view line, const char* key, uint32_t* ver, uint32_t* time);

}  // namespace kqhal::sysinfo
