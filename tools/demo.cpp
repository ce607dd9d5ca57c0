/*
 * Runs the library's sector calls against one simulated USB disk and prints the result of each
 * step. The board is put in place as the kernel first; then a single handle and buffer serve the
 * write-and-compare passes, an erase, an out-of-range read and an identity query. The open and the
 * compare passes decide the exit code, while the other results are printed without affecting it.
 */
#include "tools/demo.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "kqhal.h"
#include "os/kernel.h"
#include "sim/board.h"
#include "sim/storage_topology.h"

namespace kqhal::tools {
namespace {

constexpr uint32_t kSectors = 32768;  // a 16 MiB card of 512-byte sectors

// Fills the buffer, writes it, reads it back and compares.
bool write_and_verify(FILE* out, kqHalHandle h, uint8_t* buf, int sector, int size, uint8_t seed) {
  // The pattern is cut to a byte, so seed 0x11 gives 0x11, 0x30, 0x4F and so on.
  for (int i = 0; i < size; ++i) buf[i] = static_cast<uint8_t>(seed + i * 31);
  int written = kqHalSdmmcWrite(h, sector, buf, size);
  // Without this clearing, a read that left the buffer untouched would still compare equal.
  memset(buf, 0, static_cast<size_t>(size));
  int read = kqHalSdmmcRead(h, sector, buf, size);
  bool same = written == size && read == size;
  for (int i = 0; same && i < size; ++i) same = buf[i] == static_cast<uint8_t>(seed + i * 31);
  fprintf(out, "demo: sector %d, %d bytes: written %d, read %d, %s\n", sector, size, written, read,
         same ? "data verified" : "MISMATCH");
  return same;
}

}  // namespace

int run_demo(FILE* out) {
  sim::Board board;
  // Declared after the board, so it is destroyed first and never outlives the board it refers to.
  os::ScopedKernel scope(board);
  sim::DiskConfig card;
  card.letter = 'b';
  card.model = "Ultra USB 3.0";
  card.sectors = kSectors;
  sim::StorageDevice device = sim::add_usb_disk_behind_hub(board, 1, card);
  fprintf(out, "demo: simulated board with a USB disk behind hub port 1 at %s (%s)\n", device.node.c_str(),
         device.link_text.c_str());

  kqHalGetVersion();
  kqHalSetDebugLevel(1);  // "NORM" and above
  kqHalHandle h = kqHalSdmmcOpenDev(0x301, 1, device.node.c_str(), O_RDWR);
  if (!h) {
    fprintf(out, "demo: open failed\n");
    return 1;
  }
  void* buf = nullptr;
  kqHalSdmmcDualBufferAlloc(h, &buf, nullptr, 11);
  auto* bytes = static_cast<uint8_t*>(buf);
  // Covers the first sectors, a 1 MiB run (sectors 2048 to 4095) and the last 8 sectors of the
  // card. The first failure skips the remaining passes.
  bool ok = write_and_verify(out, h, bytes, 0, 4096, 0x11) && write_and_verify(out, h, bytes, 2048, 1048576, 0x5A) &&
            write_and_verify(out, h, bytes, kSectors - 8, 4096, 0x77);
  fprintf(out, "demo: erase of 8 sectors: %d bytes\n", kqHalSdmmcErase(h, 64, 4096));
  int state = kqHalGetDeviceState(h);
  fprintf(out, "demo: device state %d (\"%s\")\n", state, hds[state].text);
  kqHalSdmmcRead(h, kSectors, bytes, 512);  // out of range: refused with its message
  state = kqHalGetDeviceState(h);
  fprintf(out, "demo: after the refused read, device state %d (\"%s\")\n", state, hds[state].text);

  t_SDInfo info{};
  if (kqHalSdmmcGetSDInfos(h, &info)) {
    fprintf(out, "demo: vendor \"%s\", product \"%s\", %llu bytes, sector size %u, best read/write blocks %u/%u\n",
           info.vendor, info.productType, static_cast<unsigned long long>(info.totalSize), info.sectorSize,
           info.bestReadBlock, info.bestWriteBlock);
  }
  fprintf(out, "demo: %ld writes reached the disk\n", device.disk->writes());
  // The free takes the handle, so it comes before the close; the leak counts below are read after
  // both.
  kqHalSdmmcDualBufferFree(h, buf, nullptr);
  kqHalSdmmcClose(&h);
  fprintf(out, "demo: %s; %zu descriptors and %zu allocations left open\n", ok ? "done" : "FAILED",
         board.open_descriptors(), board.live_allocations());
  return ok ? 0 : 1;
}

}  // namespace kqhal::tools
