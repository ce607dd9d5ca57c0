#include "tools/demo.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "hal/block_handle.h"
#include "kqhal.h"
#include "os/kernel.h"
#include "sim/block_disk.h"
#include "sim/board.h"

namespace kqhal::tools {
namespace {

constexpr char kNode[] = "/dev/sdb";
constexpr uint32_t kSectors = 32768;  // a 16 MiB disk of 512-byte sectors

// A handle over the simulated disk, set up as the open calls leave it.
hDevSdmmc* attach_handle() {
  auto& k = os::kernel();
  auto* h = static_cast<hDevSdmmc*>(k.allocate(alignof(hDevSdmmc), sizeof(hDevSdmmc)));
  if (!h) return nullptr;
  snprintf(h->_devRealName, sizeof h->_devRealName, "%s", kNode);
  snprintf(h->_devName, sizeof h->_devName, " ");
  h->hDualFd[0] = k.open(kNode, O_RDWR | O_DIRECT);
  h->nodeFd = h->hDualFd[0];
  h->bufA = static_cast<uint8_t*>(k.allocate(4096, hal::kDataBufferSize));
  h->bufASize = hal::kDataBufferSize;
  hDevBlock_blkdev_status_obtain(h);
  return h;
}

void release_handle(hDevSdmmc* h) {
  auto& k = os::kernel();
  if (h->hDualFd[0] >= 0) k.close(h->hDualFd[0]);
  k.release(h->bufA);
  k.release(h);
}

bool write_and_verify(hDevSdmmc* h, uint32_t sector, int size, uint8_t seed) {
  for (int i = 0; i < size; ++i) h->bufA[i] = static_cast<uint8_t>(seed + i * 31);
  int written = hDevBlock_block_sector_write(h, sector, h->bufA, size);
  memset(h->bufA, 0, static_cast<size_t>(size));
  int read = hDevBlock_block_sector_read(h, sector, h->bufA, size);
  bool same = written == size && read == size;
  for (int i = 0; same && i < size; ++i) same = h->bufA[i] == static_cast<uint8_t>(seed + i * 31);
  printf("demo: sector %u, %d bytes: written %d, read %d, %s\n", sector, size, written, read,
         same ? "data verified" : "MISMATCH");
  return same;
}

}  // namespace

int run_demo() {
  sim::Board board;
  os::ScopedKernel scope(board);
  auto disk = sim::add_block_disk(board, kNode, 512, kSectors);
  kqHalSetDebugLevel(1);  // "NORM" and above
  kqHalGetVersion();

  hDevSdmmc* h = attach_handle();
  if (!h) return 1;
  printf("demo: %s on the simulated board: %llu bytes, %u sectors of %u bytes\n", kNode,
         static_cast<unsigned long long>(h->hTotalSize), h->hSectorNum, h->hSectorSize);
  bool ok = write_and_verify(h, 0, 4096, 0x11) && write_and_verify(h, 2048, 1048576, 0x5A) &&
            write_and_verify(h, kSectors - 8, 4096, 0x77);
  hDevBlock_block_sector_read(h, kSectors, h->bufA, 512);  // out of range: refused with its message
  printf("demo: best write %u ns/sector, best read %u ns/sector; %ld writes reached the disk\n",
         h->bestWriteRate, h->bestReadRate, disk->writes());
  release_handle(h);
  printf("demo: %s\n", ok ? "done" : "FAILED");
  return ok ? 0 : 1;
}

}  // namespace kqhal::tools
