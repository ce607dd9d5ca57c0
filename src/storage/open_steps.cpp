// The open calls' shared buffer and proof steps.
#include "storage/open_steps.h"

#include <errno.h>
#include <unistd.h>

#include "kqhal.h"
#include "os/kernel.h"

using namespace kqhal::block;

namespace kqhal::storage {
namespace {

constexpr size_t kFallbackPage = 4096;

size_t page_size() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : kFallbackPage;
}

}  // namespace

bool ensure_slot_buffer(hDevSdmmc* h, int slot) {
  if (h->bufSlot[slot]) return true;
  void* buf = os::kernel().allocate(page_size(), kDataBufferSize);
  if (!buf) {
    errno = ENOMEM;
    return false;
  }
  h->bufSlot[slot] = buf;
  return true;
}

void attach_buffer(hDevSdmmc* h, int slot, unsigned port, bool flush_first) {
  h->bufA = static_cast<uint8_t*>(h->bufSlot[slot]);
  h->bufASize = kDataBufferSize;
  h->bufB = nullptr;
  h->bufBSize = 0;
  h->phyhub = static_cast<int32_t>(port);
  h->bufReady = 1;
  h->ioTrace = {};
  h->bestReadRate = 0;
  h->bestReadBlock = 0;
  h->bestWriteRate = 0;
  h->bestWriteBlock = 0;
  h->noFlush = flush_first ? 0 : 1;
  h->openGeometry = {h->hSectorNum, h->hTotalSize, h->hSectorSize};
}

int prove_device(hDevSdmmc* h) {
  void* buf = nullptr;
  kqHalSdmmcDualBufferAlloc(h, &buf, nullptr, 0);
  const int result = kqHalSdmmcRead(h, 0, buf, static_cast<int>(h->hSectorSize));
  kqHalSdmmcDualBufferFree(h, buf, nullptr);
  return result;
}

bool proof_passed(const hDevSdmmc* h, int result) {
  return result > 0 && static_cast<uint32_t>(result) == h->hSectorSize;
}

}  // namespace kqhal::storage
