// Cost figures of the NAND and discovery paths on the simulated board,
// printed as counts of what reaches the kernel and the flash (no timing:
// the counts are exact and the same on every run).
//
//   build/default/bench/bench_costs
//
// Sections: the MTD layer's own requests per Mtd_Read and Mtd_Write; the
// "sys.info" store on partitions of 4, 16 and 64 blocks; the state query
// with a kept descriptor and after a pull; a managed read with every spare
// of the region remapped; a managed write with and without a replacement.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "kqhal.h"
#include "kqhal_nand.h"
#include "kqhal_system.h"
#include "mtd.h"
#include "nandbbm.h"
#include "sim/kernel/board.h"
#include "sim/nand/nand_mtd.h"
#include "sim/storage/scsi.h"
#include "sim/storage/storage_topology.h"
#include "support/registry_guard.h"

namespace {

using namespace kqhal;

// What one operation cost: kernel requests on every path, heap allocations,
// and the flash.
struct Tally {
  long opens, reads, writes, lseeks, ioctls, readlinks, accesses, allocations, sysfs_reads, flash_reads, erases,
      programs;
};

// Reads and writes at the file offset and positioned ones (pread, pwrite)
// alike.
long reads_under(const sim::Board& board, std::string_view prefix) {
  return board.count_under(prefix, "read") + board.count_under(prefix, "pread");
}
long writes_under(const sim::Board& board, std::string_view prefix) {
  return board.count_under(prefix, "write") + board.count_under(prefix, "pwrite");
}

Tally tally(const sim::Board& board, const sim::NandChip* chip) {
  return Tally{board.count_under("", "open"),     reads_under(board, ""),           writes_under(board, ""),
               board.count_under("", "lseek"),    board.count_under("", "ioctl"),   board.count_under("", "readlink"),
               board.count_under("", "access"),   board.allocation_count(),         reads_under(board, "/sys/"),
               reads_under(board, "/dev/mtd"),    chip ? chip->erases() : 0,        chip ? chip->programs() : 0};
}

Tally operator-(const Tally& a, const Tally& b) {
  return Tally{a.opens - b.opens,
               a.reads - b.reads,
               a.writes - b.writes,
               a.lseeks - b.lseeks,
               a.ioctls - b.ioctls,
               a.readlinks - b.readlinks,
               a.accesses - b.accesses,
               a.allocations - b.allocations,
               a.sysfs_reads - b.sysfs_reads,
               a.flash_reads - b.flash_reads,
               a.erases - b.erases,
               a.programs - b.programs};
}

// Runs `op` with standard output silenced (the library logs every step)
// and returns what it cost.
template <class Op>
Tally measure(sim::Board& board, const sim::NandChip* chip, Op&& op) {
  fflush(stdout);
  FILE* saved = stdout;
  FILE* null = fopen("/dev/null", "w");
  stdout = null;
  const Tally before = tally(board, chip);
  op();
  const Tally after = tally(board, chip);
  fflush(stdout);
  stdout = saved;
  fclose(null);
  return after - before;
}

void row(const char* what, const Tally& t) {
  printf("  %-40s %6ld %6ld %6ld %6ld %6ld %6ld %6ld %6ld %6ld %6ld %6ld %6ld\n", what, t.opens, t.reads, t.writes,
         t.lseeks, t.ioctls, t.readlinks, t.accesses, t.allocations, t.sysfs_reads, t.flash_reads, t.erases,
         t.programs);
}

void header(const char* title) {
  printf("\n%s\n  %-40s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s\n", title, "", "opens", "reads", "writes",
         "lseeks", "ioctls", "rdlink", "access", "allocs", "sysfsR", "flashR", "erases", "progs");
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  return v;
}

// The MTD layer on the board's flash: 2048-byte pages, 128 KiB blocks.
void mtd_layer() {
  header("MTD layer (2048-byte pages, 128 KiB blocks), per call");
  sim::ScopedBoard board;
  sim::NandFlash flash(*board, sim::NandGeometry{.block_count = 16});
  flash.add_partition(15, "raw", 0, 16);
  const auto& g = flash.chip().geometry();
  const int id = Mtd_Open("raw");
  std::vector<uint8_t> buf(g.block_size());
  auto data = pattern(g.block_size(), 1);
  row("Mtd_Read of one page", measure(*board, &flash.chip(), [&] { Mtd_Read(id, 0, buf.data(), g.page_size); }));
  row("Mtd_Read of one block", measure(*board, &flash.chip(), [&] { Mtd_Read(id, 0, buf.data(), g.block_size()); }));
  row("Mtd_Write of one page", measure(*board, &flash.chip(), [&] { Mtd_Write(id, 0, data.data(), g.page_size); }));
  // The first write that checks more than a page makes the buffer the
  // partition keeps for its erased checks; later ones allocate nothing.
  row("Mtd_Write of one block, the first",
      measure(*board, &flash.chip(), [&] { Mtd_Write(id, g.block_size(), data.data(), g.block_size()); }));
  row("Mtd_Write of one block",
      measure(*board, &flash.chip(), [&] { Mtd_Write(id, 2 * g.block_size(), data.data(), g.block_size()); }));
  Mtd_Close(id);
}

// The record store: one read, and one write of a changed payload.
void sysinfo_store() {
  header("sys.info store (8 KiB blocks), per call");
  for (uint32_t blocks : {4u, 16u, 64u}) {
    sim::ScopedBoard board;
    sim::NandFlash flash(*board, sim::NandGeometry{.pages_per_block = 4, .block_count = blocks});
    flash.add_partition(3, "sys.info", 0, blocks);
    NandHandle* h = nullptr;
    measure(*board, nullptr, [&] { h = kqhal_NandOpen("sys.info", 0); });
    SysInfoParam param{};
    measure(*board, nullptr, [&] { kqhal_WriteSysInfo(h, &param); });  // the first record
    SysInfoHeader head;
    const std::string n = std::to_string(blocks);
    row(("kqhal_ReadSysInfo, " + n + " blocks").c_str(),
        measure(*board, &flash.chip(), [&] { kqhal_ReadSysInfo(h, &head, &param); }));
    param.EmrgFlag = 1;
    row(("kqhal_WriteSysInfo, " + n + " blocks").c_str(),
        measure(*board, &flash.chip(), [&] { kqhal_WriteSysInfo(h, &param); }));
    measure(*board, nullptr, [&] { kqhal_NandClose(&h); });
  }
}

// The state query of a SATA disk: the first query (a scan), then with the
// descriptor it kept, then after the disk was pulled out.
void state_query() {
  header("state query kqHalGetDevState_sync(0x401, 0), per call");
  sim::ScopedBoard board;
  test::RegistryGuard registry;
  sim::DiskConfig config;
  config.letter = 'a';
  sim::StorageDevice sata = sim::add_sata_disk(*board, config);
  char node[13];
  row("first query (scan, keeps a descriptor)",
      measure(*board, nullptr, [&] { kqHalGetDevState_sync(0x401, 0, node); }));
  row("with the kept descriptor", measure(*board, nullptr, [&] { kqHalGetDevState_sync(0x401, 0, node); }));
  sim::pull_out(*board, sata);
  row("after a pull (the probe fails, a scan)",
      measure(*board, nullptr, [&] { kqHalGetDevState_sync(0x401, 0, node); }));
  row("again, nothing there", measure(*board, nullptr, [&] { kqHalGetDevState_sync(0x401, 0, node); }));
}

// A managed partition of `blocks` 8 KiB blocks on a chip whose first 8
// blocks are "sys.info".
struct ManagedBoard {
  explicit ManagedBoard(uint32_t blocks)
      : flash(*board, sim::NandGeometry{.pages_per_block = 4, .block_count = blocks + 8}) {
    flash.add_partition(15, "raw", 8, blocks);
    measure(*board, nullptr, [&] { h = kqhal_NandOpen("raw", 1); });
  }
  ~ManagedBoard() {
    measure(*board, nullptr, [&] { kqhal_NandClose(&h); });
  }
  uint32_t block() const { return flash.chip().geometry().block_size(); }
  uint32_t page() const { return flash.chip().geometry().page_size; }
  uint32_t chip_block(uint32_t lblk) const { return 8 + lblk; }

  sim::ScopedBoard board;
  sim::NandFlash flash;
  NandHandle* h = nullptr;
};

// A managed read of one page of the last logical block remapped, with every
// spare of the region standing in for a logical block.
void translation() {
  header("managed read of one page, every spare remapped");
  for (uint32_t blocks : {200u, 1000u, 4000u}) {
    ManagedBoard m(blocks);
    const NandBbmInfo* table = TNandBbm_GetInfo(11, 0, 1);
    const uint32_t spares = table->ReMapBlkCnt;
    auto data = pattern(m.page(), 3);
    for (uint32_t lblk = 0; lblk < spares; ++lblk) {
      m.flash.chip().fail_programs(m.chip_block(lblk));
      measure(*m.board, nullptr, [&] { kqhal_NandWrite(m.h, lblk * m.block(), data.data(), m.page()); });
    }
    std::vector<uint8_t> buf(m.page());
    const std::string what = std::to_string(blocks) + " blocks, " + std::to_string(spares) + " spares remapped";
    row(what.c_str(), measure(*m.board, &m.flash.chip(),
                              [&] { kqhal_NandRead(m.h, (spares - 1) * m.block(), buf.data(), m.page()); }));
  }
}

// A managed write of one page behind two written pages of its block, as it
// goes through, and when the block's programs fail so it is replaced.
void managed_write() {
  header("managed write of page 3 of a block (8 KiB blocks, 1000-block region)");
  ManagedBoard m(1000);
  auto front = pattern(2 * m.page(), 4), data = pattern(m.page(), 5);
  for (uint32_t lblk : {1u, 2u}) {
    measure(*m.board, nullptr, [&] { kqhal_NandWrite(m.h, lblk * m.block(), front.data(), 2 * m.page()); });
  }
  row("without a replacement", measure(*m.board, &m.flash.chip(), [&] {
        kqhal_NandWrite(m.h, m.block() + 2 * m.page(), data.data(), m.page());
      }));
  m.flash.chip().fail_programs(m.chip_block(2));
  row("with a replacement", measure(*m.board, &m.flash.chip(), [&] {
        kqhal_NandWrite(m.h, 2 * m.block() + 2 * m.page(), data.data(), m.page());
      }));
}

}  // namespace

int main() {
  printf("Costs on the simulated board: kernel requests (opens, reads, writes, lseeks, ioctls,\n"
         "readlinks, access checks), heap allocations (allocs), reads of /sys files (sysfsR) and of\n"
         "/dev/mtd (flashR), and flash operations (block erases, page programs) per call.\n");
  mtd_layer();
  sysinfo_store();
  state_query();
  translation();
  managed_write();
  return 0;
}
