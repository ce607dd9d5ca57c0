// Clearing memory that held a secret (a record or a setting with a
// password) before it is released or goes out of scope, so no copy stays
// behind in freed heap or dead stack for a core dump or a later reader.
#pragma once

#include <stddef.h>
#include <string.h>

namespace kqhal::core {

// Sets the `size` bytes at `p` to zero in a way the compiler cannot drop
// as a dead store: the empty assembly statement claims to read the memory
// at `p`. (explicit_bzero would do the same, but the board's C library is
// older than it; the library needs no symbol newer than GLIBC_2.7.)
inline void clear_secret(void* p, size_t size) {
  if (!p || size == 0) return;
  memset(p, 0, size);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Clears `object` with clear_secret.
template <typename T>
void clear_secret(T& object) {
  clear_secret(&object, sizeof object);
}

// Clears an object when the scope that holds it ends, on every way out.
template <typename T>
class ClearedAtScopeEnd {
 public:
  explicit ClearedAtScopeEnd(T& object) : object_(object) {}
  ~ClearedAtScopeEnd() { clear_secret(object_); }
  ClearedAtScopeEnd(const ClearedAtScopeEnd&) = delete;
  ClearedAtScopeEnd& operator=(const ClearedAtScopeEnd&) = delete;

 private:
  T& object_;
};

}  // namespace kqhal::core
