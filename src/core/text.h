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

// The first `n` characters of `text`, or all of it when it is shorter.
// Unlike substr it has no out-of-range path: the library is built without
// the C++ runtime that such a path would call.
inline std::string_view head(std::string_view text, size_t n) {
  return {text.data(), n < text.size() ? n : text.size()};
}

// `text` without its first `n` characters; when it is shorter, the empty
// text at its end (as substr(size()) gives). No out-of-range path, as head.
inline std::string_view tail_from(std::string_view text, size_t n) {
  size_t skip = n < text.size() ? n : text.size();
  return {text.data() + skip, text.size() - skip};
}

}  // namespace kqhal::core
