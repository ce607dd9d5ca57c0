// NUL-padded text fields, in the record and in the callers' blocks.
//
// A field may hold its text up to its whole width with no NUL at all (the
// record comes from flash, the blocks from applications), so every length
// here is bounded by the field's width and no text is ever read, printed
// or copied past its own field.
#pragma once

#include <string.h>

#include <initializer_list>
#include <string_view>

namespace kqhal::sysinfo {

// The text of a field: up to its first NUL, at most its width.
template <size_t N>
std::string_view field_text(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// Whether a text fits a field of `width` bytes together with its NUL.
inline bool fits(std::string_view text, size_t width) { return text.size() < width; }

// A text a setter is given and the width of the field that is to hold it.
struct TextForField {
  const char* name;  // as the refusal names it: "Apn", "Pwd", ...
  std::string_view text;
  size_t width;
};

// The name of the first text that does not fit its field together with its
// NUL, or null when every one fits. A setter refuses the whole call for it:
// storing a cut or an empty text in its place would lose data while
// reporting success.
inline const char* first_too_long(std::initializer_list<TextForField> texts) {
  for (const TextForField& t : texts) {
    if (!fits(t.text, t.width)) return t.name;
  }
  return nullptr;
}

// Whether the field holds exactly `text`, its NUL inside the field.
template <size_t N>
bool holds_text(const char (&field)[N], std::string_view text) {
  return text.size() < N && memcmp(field, text.data(), text.size()) == 0 && field[text.size()] == '\0';
}

// Clears the field and stores `text` when it fits with its NUL; a longer
// text leaves the field empty. Returns whether the text was stored.
template <size_t N>
bool store_text(char (&field)[N], std::string_view text) {
  memset(field, 0, N);
  if (text.size() >= N) return false;
  memcpy(field, text.data(), text.size());
  return true;
}

// Copies the characters of `text` into the start of a caller's field,
// without a NUL (callers pass zero-filled blocks), when they fit in it.
template <size_t N>
bool copy_chars(char (&field)[N], std::string_view text) {
  if (text.size() > N) return false;
  memcpy(field, text.data(), text.size());
  return true;
}

}  // namespace kqhal::sysinfo

// The arguments of a "%.*s" that prints a field's text and nothing past it.
#define KQHAL_FIELD_TEXT(field)                                                   \
  static_cast<int>(::kqhal::sysinfo::field_text(field).size()), (field)
