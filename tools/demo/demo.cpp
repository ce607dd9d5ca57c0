/*
 * Walks two requests through the library on one fresh simulated board and shows what each costs at
 * the device. The storage part snapshots the disk's counters before a step and prints the
 * difference after it; the system-information part does the same with the flash chip's erase and
 * program counts. Both parts run even if the first fails, and their results combine into the exit
 * code.
 */
#include "tools/demo/demo.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "kqhal.h"
#include "kqhal_system.h"
#include "sim/kernel/boundary.h"
#include "sim/board/default_board.h"

namespace kqhal::tools {
namespace {

// What the board saw of /dev/sdb so far.
struct DiskCounters {
  // Running totals since the board was built; a step's cost is the difference of two snapshots.
  // The order must match the braced return in counters().
  long opens, ioctls, reads, writes;
};
// Opens and ioctls come from the board's count of calls on the node, reads and writes from the
// disk model itself.
DiskCounters counters(const sim::LiveBoard& live) {
  const sim::Board& b = *live.board;
  return {b.count("/dev/sdb", "open"), b.count("/dev/sdb", "ioctl"), live.usb.disk->reads(), live.usb.disk->writes()};
}

void show_step(FILE* out, const char* what, const sim::LiveBoard& live, const DiskCounters& before) {
  DiskCounters now = counters(live);
  fprintf(out, "  %s\n    the board saw: %ld open, %ld ioctl, %ld read, %ld write of /dev/sdb\n", what, now.opens - before.opens,
          now.ioctls - before.ioctls, now.reads - before.reads, now.writes - before.writes);
}

bool storage_road(FILE* out, sim::LiveBoard& live) {
  fprintf(out, "Road of a storage request: open /dev/sdb (type 0x502, hub port 1, as kqhal disks lists it) read-write, write, close\n");
  // Taken before the open, so the first step's figures include what the open and the information
  // query did.
  DiskCounters start = counters(live);
  kqHalHandle h = kqHalSdmmcOpenDev(0x502, 1, "/dev/sdb", O_RDWR);
  if (!h) {
    fprintf(out, "  open failed\n");
    return false;
  }
  t_SDInfo info{};
  kqHalSdmmcGetSDInfos(h, &info);
  show_step(out, "kqHalSdmmcOpenDev: node checked against its sysfs link on hub port 1, identity and size read,"
                 " 1 MiB buffer attached, sector 0 read",
            live, start);
  fprintf(out, "    handle: vendor \"%s\", product \"%s\", %llu bytes of %u-byte sectors, state %d (\"%s\")\n",
          info.vendor, info.productType, static_cast<unsigned long long>(info.totalSize), info.sectorSize,
          kqHalGetDeviceState(h), hds[kqHalGetDeviceState(h)].text);
  void* buf = nullptr;
  kqHalSdmmcDualBufferAlloc(h, &buf, nullptr, 11);
  auto* bytes = static_cast<uint8_t*>(buf);
  // Byte 0 becomes 7, so a write that landed makes the line below show 0x07 for sector 2048.
  for (int i = 0; i < 65536; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  DiskCounters before = counters(live);
  int written = kqHalSdmmcWrite(h, 2048, buf, 65536);
  show_step(out, "kqHalSdmmcWrite of 128 sectors at sector 2048: range checked, seek, direct write, timed", live, before);
  // Looks at the simulated medium directly, at byte offset 1048576, so the check does not depend
  // on the library's own read.
  fprintf(out, "    result: %d bytes; on the medium: byte 0 of sector 2048 is 0x%02x\n", written,
          live.usb.disk->byte_at(2048ull * 512));
  before = counters(live);
  // The buffer is freed through the handle, so this must precede the close.
  kqHalSdmmcDualBufferFree(h, buf, nullptr);
  kqHalSdmmcClose(&h);
  show_step(out, "kqHalSdmmcClose: buffer freed, descriptor closed, registry slot cleared", live, before);
  fprintf(out, "    descriptors still open on the board: %zu\n", live.board->open_descriptors());
  // Success needs the full 65536 bytes written and no descriptor left open on the board.
  return written == 65536 && live.board->open_descriptors() == 0;
}

bool sysinfo_road(FILE* out, sim::LiveBoard& live) {
  fprintf(out, "\nRoad of a system-information request: kqhal_SetEmrgSysFlag(1), twice: \"sys.info\" opened, every copy read, the newest valid one taken, and when the flag differs every block erased and rewritten\n");
  sim::NandChip& chip = live.flash->chip();
  bool ok = true;
  long second_writes = 0;
  // The same value is set twice on purpose: the second round shows what the call costs when the
  // flag already matches.
  for (int round = 1; round <= 2; ++round) {
    long erases = chip.erases(), programs = chip.programs();
    int rc = kqhal_SetEmrgSysFlag(1);
    SysInfoHeader header;
    memcpy(&header, chip.page_data(4 * 64).data(), sizeof header);
    fprintf(out, "  call %d: result %d; the flash saw %ld block erases and %ld page programs\n", round, rc,
            chip.erases() - erases, chip.programs() - programs);
    fprintf(out, "    first copy: tag 0x%08x, sequence index %u, CRC-32 0x%08x\n", header.Tag, header.Index, header.Crc);
    ok = ok && rc == 1;
    // Erases and programs are added together, so zero means that neither happened in the second
    // call.
    if (round == 2) second_writes = chip.erases() - erases + chip.programs() - programs;
  }
  if (second_writes == 0) fprintf(out, "  the second call found the flag already set and wrote nothing\n");
  uint8_t flag = 0;
  // If a set call failed, the flag is not read at all and the line below prints the initial 0.
  ok = ok && kqhal_GetEmrgSysFlag(&flag) == 1 && flag == 1;
  fprintf(out, "  kqhal_GetEmrgSysFlag reads back %u\n", flag);
  return ok;
}

}  // namespace

int run_demo(FILE* out) {
  std::unique_ptr<sim::LiveBoard> live = sim::build_board(sim::BoardPlan{});
  os::ScopedKernel scope(*live->board);
  fprintf(out, "A fresh simulated board: SATA disk /dev/sda, USB disk /dev/sdb behind hub port 1, card reader "
               "/dev/sdc and /dev/sdd behind hub port 3, MMC card /dev/mmcblk0, NAND with \"sys.info\" (mtd3) and "
               "\"raw\" (mtd15)\n\n");
  bool ok = storage_road(out, *live);
  // The call stands left of the && so that it runs even when the storage part failed.
  ok = sysinfo_road(out, *live) && ok;
  fprintf(out, "\n%s\n", ok ? "demo: done" : "demo: FAILED");
  return ok ? 0 : 1;
}

}  // namespace kqhal::tools
