// The device type strings of the open by hub port: "sd0" and "sd1" for the
// two slots of a USB card reader, "generic_disk" for a disk, accepted in any
// mix of case by the normal entry.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string_view>

#include "kqhal.h"

namespace {

constexpr size_t kTypeBuffer = 16;  // the caller's zero-filled buffer
constexpr std::string_view kTypes[] = {"generic_disk", "sd0", "sd1"};

// Copies at most `limit` characters of `src`, "A" to "Z" lowered and every
// other byte as it is; writes no terminator. Returns the characters copied.
size_t copy_lowered(char* dst, const char* src, size_t limit) {
  size_t n = 0;
  for (; n < limit && src[n] != '\0'; ++n) {
    const char c = src[n];
    dst[n] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return n;
}

}  // namespace

extern "C" int str_lower(char* dst, const char* src) {
  if (!dst || !src) return 0;
  return static_cast<int>(copy_lowered(dst, src, SIZE_MAX));
}

extern "C" int kqHaldevtype_conversion(const char* devType, char* out) {
  if (!devType || !out) return -1;
  // At most 15 characters, so the buffer stays terminated; a longer type
  // matches none of the names.
  const size_t n = copy_lowered(out, devType, kTypeBuffer - 1);
  const std::string_view lowered(out, n);
  for (std::string_view type : kTypes) {
    if (lowered == type) return 0;
  }
  return -1;
}
