// Conversion of sysfs attribute texts to numbers, as sscanf with "%d" and
// "0x%x" would read them, but defined for every input: a value that does not
// fit in 32 bits is no value, and a value of 2^31 or more keeps its 32-bit
// pattern (so sizes up to 4 GiB - 1 reach the unsigned record fields intact).
#pragma once

#include <stdint.h>

#include <optional>

namespace kqhal::mtd {

// Leading white space, an optional sign, at least one decimal digit. When
// `end` is given it receives where the digits stop.
std::optional<uint32_t> parse_decimal(const char* text, const char** end = nullptr);
// "0x" at the very start, then optional white space and at least one
// hexadecimal digit.
std::optional<uint32_t> parse_prefixed_hex(const char* text);

}  // namespace kqhal::mtd
