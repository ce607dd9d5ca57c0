// A NAND flash chip as the MTD driver sees it: erase blocks of pages, each
// page with its spare (out-of-band) bytes. The chip knows nothing of
// partitions, descriptors or the board; sim/nand_mtd.h shows it as /dev/mtdN.
//
// Flash semantics modelled:
// - A fresh chip is erased: every data and spare byte reads 0xFF.
// - Programming can only clear bits (new = old AND written). Programming a
//   page whose target bytes are not erased still happens, but is counted as
//   an over-program: on real flash it corrupts data, so for the library it
//   is always a bug. overprograms_in_process() sums the count over every chip
//   a test process made, so a suite can check it stays 0.
// - Erasing sets a whole block, data and spare, to 0xFF. Blocks marked bad or
//   reserved for the kernel's bad-block table refuse to erase (EIO), as the
//   Linux NAND driver does.
//
// Faults a test can inject:
// - fail_programs / fail_erases: the block's programs or erases fail with EIO,
//   always or for the next k attempts. A failing program or erase leaves the
//   flash as it was.
// - set_uncorrectable / set_corrected_bits: every read touching the page
//   reports an ECC failure, or that many corrected bit flips. The data is
//   returned as stored. The fault stays until cleared (erasing keeps it: it
//   models a weak page).
// - power_cut_after(n): the n-th program or erase from now is left half done
//   (a program sets only the first half of the page's data bytes and no spare
//   bytes; an erase erases only the first half of the block's pages) and the
//   chip loses power: that and every later operation fails with EIO until
//   power_on(). The flash contents survive, as on the board.
//
// Every operation returns 0 or an errno value.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <span>
#include <vector>

namespace kqhal::sim {

struct NandGeometry {
  uint32_t page_size = 2048;
  uint32_t spare_size = 64;
  uint32_t pages_per_block = 64;  // 128 KiB blocks with 2048-byte pages
  uint32_t block_count = 256;
  // What sysfs reports about the ECC engine.
  uint32_t ecc_step_size = 512;
  uint32_t ecc_strength = 4;

  uint32_t block_size() const { return page_size * pages_per_block; }
  uint32_t page_count() const { return pages_per_block * block_count; }
  uint64_t size() const { return uint64_t{block_size()} * block_count; }
};

// What the ECC engine noticed during one read.
struct EccEvents {
  uint32_t corrected = 0;  // bit flips corrected
  uint32_t failed = 0;     // pages read with uncorrectable errors
};

class NandChip {
 public:
  static constexpr int kAlways = -1;

  explicit NandChip(const NandGeometry& geometry = {});

  const NandGeometry& geometry() const { return geometry_; }

  // ---- the array, as the MTD driver uses it ----
  // Reads data bytes at a chip address; the range may start anywhere and
  // span pages. ECC events of the pages touched are added to `events`.
  int read(uint64_t address, uint8_t* out, size_t len, EccEvents& events);
  // Reads spare bytes [offset, offset + len) of one page.
  int read_spare(uint32_t page, uint32_t offset, uint8_t* out, uint32_t len);
  // Programs one page: `data` is a whole page, or null to leave the data area
  // alone (a spare-only program); `spare` holds `spare_len` bytes for spare
  // offset `spare_offset` onward, or is null.
  int program(uint32_t page, const uint8_t* data, const uint8_t* spare, uint32_t spare_offset,
              uint32_t spare_len);
  int erase(uint32_t block);

  // ---- bad blocks, as the kernel's bad-block table knows them ----
  void mark_bad(uint32_t block);
  bool is_bad(uint32_t block) const;
  // The block holds the kernel's bad-block table (counted in bbt_blocks).
  void reserve_for_bbt(uint32_t block);
  bool is_reserved(uint32_t block) const;

  // ---- faults ----
  // times: kAlways, or the number of next attempts that fail (0 clears).
  void fail_programs(uint32_t block, int times = kAlways);
  void fail_erases(uint32_t block, int times = kAlways);
  void set_uncorrectable(uint32_t page, bool on = true);
  void set_corrected_bits(uint32_t page, uint32_t bits);  // 0 clears
  // n >= 1: the n-th program or erase from now is cut; 0 cancels.
  void power_cut_after(long n);
  bool powered() const { return powered_; }
  // Power returns; a pending cut is cancelled. The flash is kept.
  void power_on();

  // ---- inspection and fixtures (no counters, no faults) ----
  std::span<const uint8_t> page_data(uint32_t page) const;
  std::span<const uint8_t> page_spare(uint32_t page) const;
  bool page_erased(uint32_t page) const;
  bool block_erased(uint32_t block) const;
  // Overwrites a page's bytes as if it had been written before the test.
  void preset_page(uint32_t page, std::span<const uint8_t> data, std::span<const uint8_t> spare = {});

  // ---- counters ----
  long programs() const { return programs_; }  // page program attempts
  long erases() const { return erases_; }      // block erase attempts
  long overprograms() const { return overprograms_; }
  static long overprograms_in_process();

 private:
  struct Countdown {
    int remaining = 0;  // kAlways, or attempts left to fail
    bool fire();
  };

  uint8_t* data_at(uint32_t page) { return data_.data() + size_t{page} * geometry_.page_size; }
  uint8_t* spare_at(uint32_t page) { return spare_.data() + size_t{page} * geometry_.spare_size; }
  // Counts one program or erase; true when it is the one the power cut hits.
  bool power_cut_now();
  void count_overprogram();

  NandGeometry geometry_;
  std::vector<uint8_t> data_;
  std::vector<uint8_t> spare_;
  std::vector<bool> bad_;
  std::vector<bool> reserved_;
  std::map<uint32_t, Countdown> program_faults_;
  std::map<uint32_t, Countdown> erase_faults_;
  std::set<uint32_t> uncorrectable_;
  std::map<uint32_t, uint32_t> corrected_bits_;
  long power_cut_in_ = 0;
  bool powered_ = true;
  long programs_ = 0;
  long erases_ = 0;
  long overprograms_ = 0;
};

}  // namespace kqhal::sim
