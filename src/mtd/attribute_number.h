// Conversion of sysfs attribute texts to numbers, as sscanf with "%d" and
// "0x%x" would read them, but defined for every input: a value that does not
// fit in 32 bits is no value, and a value of 2^31 or more keeps its 32-bit
// pattern (so sizes up to 4 GiB - 1 reach the unsigned record fields intact).
// Inline: the statistics of every MTD read are parsed here.
#pragma once

#include <ctype.h>
#include <stdint.h>

#include <optional>

namespace kqhal::mtd {
namespace attribute_number {

// The digits isdigit and isxdigit take in every locale, without their calls.
inline int digit_value(char c, unsigned base) {
  int v = c >= '0' && c <= '9'   ? c - '0'
          : c >= 'a' && c <= 'f' ? c - 'a' + 10
          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                 : -1;
  return v >= 0 && static_cast<unsigned>(v) < base ? v : -1;
}

// Digits from `p` on; no value without a digit or beyond 32 bits.
inline std::optional<uint32_t> parse_digits(const char* p, unsigned base, bool negative, const char** end) {
  uint64_t value = 0;
  bool any = false;
  for (int d; (d = digit_value(*p, base)) >= 0; ++p) {
    value = value * base + static_cast<unsigned>(d);
    if (value > UINT32_MAX) return std::nullopt;
    any = true;
  }
  if (!any) return std::nullopt;
  if (end) *end = p;
  uint32_t result = static_cast<uint32_t>(value);
  return negative ? 0u - result : result;
}

inline const char* skip_space(const char* p) {
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

}  // namespace attribute_number

// Leading white space, an optional sign, at least one decimal digit. When
// `end` is given it receives where the digits stop.
inline std::optional<uint32_t> parse_decimal(const char* text, const char** end = nullptr) {
  using namespace attribute_number;
  // Kernel texts start with their digits: no space to skip then.
  const char* p = digit_value(*text, 10) >= 0 ? text : skip_space(text);
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  return parse_digits(p, 10, negative, end);
}

// "0x" at the very start, then optional white space and at least one
// hexadecimal digit.
inline std::optional<uint32_t> parse_prefixed_hex(const char* text) {
  using namespace attribute_number;
  if (text[0] != '0' || text[1] != 'x') return std::nullopt;
  return parse_digits(skip_space(text + 2), 16, false, nullptr);
}

}  // namespace kqhal::mtd
