#include "block/live_handles.h"

#include <errno.h>
#include <stddef.h>

#include <new>

#include "core/live_set.h"
#include "os/kernel.h"

namespace kqhal::block {
namespace {

// The record behind a handle: the handle the caller sees first, so the
// handle's address is the record's, and the link of the live set after it,
// outside the handle's own layout.
struct HandleRecord {
  hDevSdmmc handle;
  core::LiveLink link;
};
static_assert(offsetof(HandleRecord, handle) == 0, "a handle is its record's address");

constinit core::LiveSet g_live;

}  // namespace

hDevSdmmc* new_handle() {
  void* memory = os::kernel().allocate(alignof(HandleRecord), sizeof(HandleRecord));
  if (!memory) {
    errno = ENOMEM;
    return nullptr;
  }
  auto* record = new (memory) HandleRecord{};
  g_live.add(&record->handle, record->link);
  return &record->handle;
}

bool is_live_handle(const hDevSdmmc* h) { return g_live.contains(h); }

bool retire_handle(hDevSdmmc* h) { return g_live.take(h); }

void free_handle(hDevSdmmc* h) {
  auto* record = reinterpret_cast<HandleRecord*>(h);
  record->~HandleRecord();
  os::kernel().release(record);
}

}  // namespace kqhal::block
