// Small text tests shared by every subsystem, so each rule that compares a
// prefix does it the same bounded way.
#pragma once

#include <string.h>

#include <string_view>

namespace kqhal::core {

// Whether the terminated text `s` begins with `prefix`. Never reads past the
// terminator of `s`; a null `s` begins with nothing.
inline bool starts_with(const char* s, std::string_view prefix) {
  return s && strncmp(s, prefix.data(), prefix.size()) == 0 && strnlen(s, prefix.size()) == prefix.size();
}

}  // namespace kqhal::core
