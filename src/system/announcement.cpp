// Reading the firmware announcements and kqhal_GetVersion.
//
// The line is parsed from a bounded view, token by token: no token is ever
// copied into a fixed buffer, so a line of any content can neither overrun
// nor read past what was read from the file.
#include "system/announcement.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/log.h"
#include "core/text.h"
#include "kqhal_system.h"
#include "os/line_reader.h"
#include "system/calendar.h"

namespace kqhal::sysinfo {
namespace {

// "[<tag>] [kqhal_system] [<line>]:" and the message, on standard output.
__attribute__((format(printf, 2, 3))) void announce_log(int line, const char* fmt, ...) {
  flockfile(stdout);
  fprintf(stdout, "[%s] [%s] [%d]:", core::kVersionTag, "kqhal_system", line);
  va_list args;
  va_start(args, fmt);
  vfprintf(stdout, fmt, args);
  va_end(args);
  funlockfile(stdout);
}

#define ANNOUNCE(...) announce_log(__LINE__, __VA_ARGS__)

constexpr size_t kLineCap = 1024;     // the first 1023 characters count
constexpr size_t kMonthTokenMax = 15;
constexpr size_t kTimeTokenMax = 63;

bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }
bool is_word(char c) { return isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// A cursor over the line, with the scanf-like pieces the format needs.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  // The next run of non-space characters after spaces, when it has 1 to
  // `max` characters.
  std::optional<std::string_view> token(size_t max) {
    skip_spaces();
    size_t n = 0;
    while (n < rest_.size() && !is_space(rest_[n])) ++n;
    if (n == 0 || n > max) return std::nullopt;
    std::string_view word = core::head(rest_, n);
    rest_.remove_prefix(n);
    return word;
  }

  // A decimal number with an optional sign after spaces, in int32 range.
  std::optional<int32_t> integer() {
    skip_spaces();
    bool negative = false;
    if (!rest_.empty() && (rest_[0] == '-' || rest_[0] == '+')) {
      negative = rest_[0] == '-';
      rest_.remove_prefix(1);
    }
    int64_t value = 0;
    size_t n = 0;
    for (; n < rest_.size() && isdigit(static_cast<unsigned char>(rest_[n])); ++n) {
      value = value * 10 + (rest_[n] - '0');
      if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (n == 0) return std::nullopt;
    rest_.remove_prefix(n);
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<int32_t>(value);
  }

 private:
  void skip_spaces() {
    while (!rest_.empty() && is_space(rest_[0])) rest_.remove_prefix(1);
  }

  std::string_view rest_;
};

// Where `key` is announced in `line`: the first place where it starts a
// word (at the line start or after a character that is no letter, digit or
// '_'), so "boot" is not taken from inside "kqboot" when "boot=" is also
// announced; without one, the first plain occurrence, so a line that
// announces only "kqboot=" still answers for "boot", as callers rely on.
// npos when the key does not occur.
size_t find_key(std::string_view line, std::string_view key) {
  const size_t first = line.find(key);
  for (size_t at = first; at != std::string_view::npos; at = line.find(key, at + 1)) {
    if (at == 0 || !is_word(line[at - 1])) return at;
  }
  return first;
}

// The "0x" number at the start of `text`, 0 when there is none; more
// digits than 32 bits hold give 0xFFFFFFFF.
uint32_t hex_version(std::string_view text) {
  if (core::head(text, 2) != "0x") return 0;
  uint64_t value = 0;
  for (char c : core::tail_from(text, 2)) {
    if (!isxdigit(static_cast<unsigned char>(c))) break;
    const int digit = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
    value = value * 16 + static_cast<uint64_t>(digit);
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(value);
}

struct ClockTime {
  int32_t hours, minutes, seconds;
};

// Hours, minutes and seconds of a token like "16:51:15" or "16:51:15,": a
// comma anywhere drops the token's last character, the characters at
// positions 2 and 5 separate the fields.
std::optional<ClockTime> clock_time(std::string_view token) {
  char fields[kTimeTokenMax + 1];
  if (token.find(',') != std::string_view::npos) token.remove_suffix(1);
  memcpy(fields, token.data(), token.size());
  for (size_t at : {size_t{2}, size_t{5}}) {
    if (at < token.size()) fields[at] = ' ';
  }
  Scanner scan(std::string_view(fields, token.size()));
  auto h = scan.integer();
  auto m = scan.integer();
  auto s = scan.integer();
  if (!h || !m || !s) return std::nullopt;
  return ClockTime{*h, *m, *s};
}

}  // namespace

int read_announcement(const char* file, const char* key, uint32_t* ver, uint32_t* time) {
  if (!file || !key || !ver || !time) {
    ANNOUNCE("NULL Pointer ");
    ANNOUNCE("file:%p, name:%p, pp_Ver:%p, ppTimer:%p", static_cast<const void*>(file),
             static_cast<const void*>(key), static_cast<void*>(ver), static_cast<void*>(time));
    return -1;
  }
  char buf[kLineCap];
  const os::FirstLine first = os::read_first_line(file, buf, sizeof buf);
  if (!first.opened) {
    ANNOUNCE("FILE %s open fail \n", file);
    return -1;
  }
  if (first.length < 0) return 0;  // nothing to read: no announcement yet
  return parse_announcement(std::string_view(buf, strlen(buf)), key, ver, time);
}

int parse_announcement(std::string_view line, const char* key, uint32_t* ver, uint32_t* time) {
  const std::string_view name(key);
  const size_t key_at = find_key(line, name);
  if (key_at == std::string_view::npos) {
    ANNOUNCE("not find %s \n", key);
    return -1;
  }
  const size_t after_key = key_at + name.size();
  *ver = hex_version(core::tail_from(line, after_key + 1));

  const size_t date_at = line.find("date:", after_key);
  if (date_at == std::string_view::npos) {
    ANNOUNCE("not find date ");
    return -1;
  }
  Scanner date(core::tail_from(line, date_at + 5));
  const auto month_token = date.token(kMonthTokenMax);
  const int month = month_token ? month_number(*month_token) : 0;
  const auto day = date.integer();
  const auto year = date.integer();
  if (month == 0 || !day || !year) {
    ANNOUNCE("invalid date ");
    return -1;
  }

  const size_t time_at = line.find("time:", date_at + 5);
  if (time_at == std::string_view::npos) {
    ANNOUNCE("not find time ");
    return -1;
  }
  const auto time_token = Scanner(core::tail_from(line, time_at + 5)).token(kTimeTokenMax);
  const auto clock = time_token ? clock_time(*time_token) : std::nullopt;
  if (!clock) {
    ANNOUNCE("invalid time ");
    return -1;
  }
  *time = seconds_since_2000(*year, month, *day, clock->hours, clock->minutes, clock->seconds);
  return 0;
}

}  // namespace kqhal::sysinfo

namespace {

// Where each component announces itself, in the order the types are served.
struct Announcer {
  uint32_t type;
  const char* file;
  const char* key;
};

constexpr Announcer kAnnouncers[] = {
    {1, "/proc/cmdline", "loader"},      {2, "/proc/cmdline", "boot"},
    {3, "/proc/cmdline", "kqboot"},      {4, "/proc/version", "kernel"},
    {5, "/rootfs_ver.txt", "rootfs"},    {6, "/appset/version/appset_ver.txt", "appset"},
};

// The first row serving `type`, or NULL.
const Announcer* announcer_of(uint32_t type) {
  for (const Announcer& row : kAnnouncers) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

}  // namespace

using kqhal::sysinfo::announce_log;

extern "C" int kqhal_GetVersion(uint32_t type, uint32_t* ver, uint32_t* time) {
  if (!ver || !time) {
    ANNOUNCE("NULL Pointer ");
    ANNOUNCE("pp_Ver:%p, pp_Time:%p \n", static_cast<void*>(ver), static_cast<void*>(time));
    return 0;
  }
  const Announcer* row = announcer_of(type);
  if (!row) {
    ANNOUNCE("not find type:%d \n", static_cast<int>(type));
    return 0;
  }
  if (kqhal::sysinfo::read_announcement(row->file, row->key, ver, time) != 0) {
    ANNOUNCE("get version fail ");
    return 0;
  }
  return 1;
}
