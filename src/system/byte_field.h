// The one-byte fields that calls set from an int and read back whole: the
// exec result, the abnormal-reset count, the emergency flag. Their setters
// and getters differ only in the field and the messages, so each is a row
// of data and one cycle serves them all.
#pragma once

#include <stdint.h>

#include "kqhal_system.h"

namespace kqhal::sysinfo {

struct ByteField {
  uint8_t SysInfoParam::*member;
  // Setter: open failure; "%d" with the value before the record is read;
  // a stored byte equal to the whole int; after the write.
  const char* set_open_failed;
  const char* setting;
  const char* unchanged;
  const char* set_done;
  // Getter: open failure; no valid record; "%d" with the byte handed out.
  const char* get_open_failed;
  const char* no_record;
  const char* got;
};

// Stores the low byte of `value` unless a valid record already holds a
// byte equal to the whole int (so 259 never matches a stored 3 and the
// store then finds nothing to write). Lines name `func`. Returns 1 once
// "sys.info" could be opened, else 0.
int set_byte_field(const ByteField& field, int value, const char* func);

// The stored byte into *out: 1, or 0 (NULL out, unopenable partition, no
// valid record; no default). Lines name `func`.
int get_byte_field(const ByteField& field, uint8_t* out, const char* func);

}  // namespace kqhal::sysinfo
