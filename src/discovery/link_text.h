// The text of a /sys/block node link: the relative target the kernel
// returns (../devices/...), from which the board's topology is read at fixed
// character positions. Every access is bounded by the text actually read, so
// a short link never lets a rule look past its end.
#pragma once

#include <stddef.h>
#include <string.h>
#include <sys/types.h>

#include <string_view>

#include "os/kernel.h"

namespace kqhal::discovery {

// The position rules read a link with room for 128 characters; a text of
// exactly that length is taken to have been cut.
inline constexpr size_t kRuleLinkChars = 128;

template <size_t Chars>
struct LinkText {
  static constexpr size_t kChars = Chars;
  char text[Chars + 1] = {};  // always terminated
  ssize_t length = -1;        // what readlink returned: -1 unreadable, Chars possibly cut

  // Reads the link of `path`, at most Chars characters of it.
  ssize_t read(const char* path) {
    memset(text, 0, sizeof text);
    length = os::kernel().readlink(path, text, Chars);
    if (length < 0) text[0] = '\0';
    return length;
  }

  bool cut() const { return length == static_cast<ssize_t>(Chars); }
  size_t size() const { return length > 0 ? static_cast<size_t>(length) : 0; }

  // Whether `word` stands at `pos` (counted from 0) wholly inside the text;
  // also "the text from `pos` begins with `word`".
  bool has_at(size_t pos, std::string_view word) const {
    return pos <= size() && word.size() <= size() - pos && memcmp(text + pos, word.data(), word.size()) == 0;
  }
  // The character at `pos`, when the text has one there.
  bool char_at(ssize_t pos, char& out) const {
    if (pos < 0 || static_cast<size_t>(pos) >= size()) return false;
    out = text[pos];
    return true;
  }
};

using RuleLink = LinkText<kRuleLinkChars>;

}  // namespace kqhal::discovery
