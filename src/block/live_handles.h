// The storage handles the library has given out and not taken back.
//
// The open calls make every handle with new_handle(), which puts it into
// the set of live handles, and every path that frees one takes it out of
// the set first (retire_handle), before any field of it changes. The calls
// that move data through a handle, hand out its buffer or free it accept
// only live handles (is_live_handle) and treat any other pointer as they
// treat a null handle: their own failure value and line, nothing touched.
// The helpers that only fill or query a record (identity readers, status
// and size queries) keep accepting any record, since callers may build one.
#pragma once

#include "block/block_handle.h"

namespace kqhal::block {

// A zero-filled storage handle that is live, or null with errno ENOMEM.
hDevSdmmc* new_handle();
// Whether `h` is a live handle: made by new_handle and not retired since.
// Never reads `*h`.
bool is_live_handle(const hDevSdmmc* h);
// Takes `h` out of the live handles: true when it was live (the caller
// then owns its teardown), false otherwise (nothing may be touched).
bool retire_handle(hDevSdmmc* h);
// Frees a handle that retire_handle took out.
void free_handle(hDevSdmmc* h);

}  // namespace kqhal::block
