// A NAND flash chip as the MTD driver sees it: erase blocks of pages, each
// page with its spare (out-of-band) bytes, and the software Hamming ECC that
// Linux's NAND core keeps in the spare area. The chip knows nothing of
// partitions, descriptors or the board; sim/nand/nand_mtd.h shows it as /dev/mtdN.
//
// Flash semantics modelled (those of Linux 6.1's NAND core over nandsim with
// 2048-byte pages, 64 spare bytes and software Hamming ECC; a chip whose ECC
// the model does not compute is shown without it, NandGeometry::ecc_modelled):
// - A fresh chip is erased: every data and spare byte reads 0xFF.
// - Spare layout (NandGeometry::layout): the bad-block marker at offset 0,
//   the free bytes (sysfs "oobavail") after it, the ECC codes at ecc_offset,
//   3 bytes per ECC step. With the defaults: marker 0-1, free 2-39, ECC 40-63.
// - Every data program also programs the ECC codes of the whole page, so a
//   written page's spare is no longer all 0xFF. Spare bytes a data program
//   is given go where they are given (bytes 0-39 as given), and the ECC
//   bytes overwrite theirs. A spare-only program writes its bytes raw.
// - Programming can only clear bits (new = old AND written). A program that
//   writes bits into bytes already programmed still happens, but is counted
//   as an over-program: on real flash it corrupts data (its ECC no longer
//   matches, which reads show), so for the library it is always a bug.
//   overprograms_in_process() sums the count over every chip of a test
//   process, so a suite can check it stays 0.
// - Reads check every ECC step they touch against the stored code: a step
//   with one flipped bit is corrected (corrected + 1), one with more damage
//   is uncorrectable (failed + 1) and comes back as read, i.e. damaged. So
//   one lost 2048-byte page counts 8 failures, and a torn or over-programmed
//   page reads back as the damage dictates.
// - Erasing sets a whole block, data and spare, to 0xFF. Bad blocks and
//   blocks reserved for the kernel's bad-block table refuse to erase (EIO).
// - mark_bad() writes 0x00 into spare byte 0 of the block's first page, the
//   marker the kernel's boot scan (scan_bad_blocks) finds again.
//
// Faults a test can inject:
// - fail_programs / fail_erases: the block's programs or erases report EIO,
//   always or for the next k attempts, having done nothing, all of it ("done
//   then failed", what nandsim does) or half of it ("half done then failed").
//   fail_page_programs does the same for the programs of one page (a block
//   that wears out page by page).
// - set_uncorrectable / set_corrected_bits: reads of the page see two
//   flipped bits in every ECC step (uncorrectable, garbage comes back), or
//   one flipped bit in each of the first n steps (corrected). The stored
//   bits are not changed; the fault stays until cleared, erases included
//   (it models a weak page).
// - set_wear(model): a lifetime of wear (off unless set). Every erase that
//   reaches a block's cells is an erase cycle of the block (a cut or
//   failing one too; erase_cycles() counts them). Past the model's
//   endurance each program and erase of the block fails with a probability
//   that rises with the cycles, as a datasheet's endurance curve does
//   (WearModel), drawn from the model's seed, the block, its cycles and
//   the operations since its last erase, so a run is the same on every
//   replay. A worn-out program is left half done (a torn page, ECC
//   trouble on reads), a worn-out erase erases half the block; both report
//   EIO. Explicit faults and cuts come first.
// - power_cut_after(n): the n-th program or erase from now is left half done
//   (a program sets only the first half of the page's data bytes and none of
//   its spare bytes, so its ECC is missing; an erase erases only the first
//   half of the block's pages) and the chip loses power: that and every
//   later operation fails with EIO until power_on(). The flash survives.
//
// The array (every page's data bytes followed by its spare bytes, page
// after page: the layout nanddump writes with its spare bytes) lives on a
// medium (sim/media/medium.h): sparse memory by default, or a board directory's
// nand.img, read and changed in place. As the NAND driver serialises the
// chip, each read, page program and block erase holds a lock on the bytes
// it touches (a page for a program, the block for an erase, the pages read
// for a read), so processes sharing one image see each operation whole.
// Bad-block knowledge, faults, ECC events and counters belong to the chip
// object: to the process, as the kernel's bad-block table belongs to a
// boot (scan_bad_blocks finds the marks on the medium again).
//
// Every operation returns 0 or an errno value (EIO also when the medium
// fails).
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "sim/media/medium.h"

namespace kqhal::sim {

// Where the spare area keeps what (byte offsets inside one page's spare).
struct SpareLayout {
  uint32_t marker_bytes = 2;  // bad-block marker from offset 0
  uint32_t free_offset = 2;   // bytes free for the user ("oobavail")
  uint32_t free_length = 38;
  uint32_t ecc_offset = 40;   // 3 bytes per ECC step from here

  bool operator==(const SpareLayout&) const = default;
};

struct NandGeometry {
  uint32_t page_size = 2048;
  uint32_t spare_size = 64;
  uint32_t pages_per_block = 64;  // 128 KiB blocks with 2048-byte pages
  uint32_t block_count = 256;
  uint32_t subpage_size = 512;    // smallest aligned unit a write may cover
  uint32_t ecc_step_size = 256;   // 256 or 512 (software Hamming)
  uint32_t ecc_strength = 1;      // bits per step; Hamming corrects 1
  SpareLayout layout = {};
  // The chip's ECC is the software Hamming code the model computes. False:
  // the board's own ECC (a controller's BCH, say), which the model does not
  // compute: reads deliver the stored bytes without ECC events, programs
  // store the spare bytes as given, and step and strength are only shown.
  bool ecc_modelled = true;

  uint32_t block_size() const { return page_size * pages_per_block; }
  uint32_t page_count() const { return pages_per_block * block_count; }
  uint64_t size() const { return uint64_t{block_size()} * block_count; }
  uint32_t ecc_steps() const { return ecc_step_size ? page_size / ecc_step_size : 0; }
  // One page's bytes in the array: its data, then its spare bytes.
  uint32_t record_size() const { return page_size + spare_size; }
  // The whole array: every page's record.
  uint64_t array_size() const { return uint64_t{page_count()} * record_size(); }

  bool operator==(const NandGeometry&) const = default;
};

// What the ECC engine noticed during one read, in ECC steps.
struct EccEvents {
  uint32_t corrected = 0;  // steps with a corrected bit flip
  uint32_t failed = 0;     // steps with uncorrectable errors
};

// What a program or erase that reports failure did to the flash first.
enum class FaultEffect { kUntouched, kDone, kHalfDone };

// The endurance curve of the chip's blocks. A block that has made c erase
// cycles fails each program and erase with the probability
//   p(c) = 0                                       for c <= endurance,
//   p(c) = 1 - exp(-((c - endurance) / spread)^2)  past it:
// a Weibull curve of shape 2 past the rated endurance, so a block goes on
// for a while past it, its operations failing ever more often: 1 in 100
// at a tenth of `spread` cycles past the endurance, about 2 in 3 at
// `spread` past it.
struct WearModel {
  uint32_t endurance = 0;  // erase cycles a block is rated for; 0: no wear
  uint32_t spread = 1;     // cycles past the endurance at which p reaches 1 - 1/e (at least 1)
  uint64_t seed = 0;

  bool enabled() const { return endurance > 0; }
  // p(c) above.
  double failure_probability(uint64_t cycles) const;

  bool operator==(const WearModel&) const = default;
};

class NandChip {
 public:
  // Pages whose spare byte 0 carries the bad-block marker: the first two.
  static constexpr uint32_t kMarkerPages = 2;
  static constexpr int kAlways = -1;

  // An erased chip in memory. Throws std::invalid_argument for a geometry
  // the model cannot hold (no pages, an ECC step other than 256 or 512, a
  // strength other than 1, a spare layout that does not fit or overlaps the
  // ECC bytes).
  explicit NandChip(const NandGeometry& geometry = {});
  // A chip whose array is `array` (geometry.array_size() bytes, blank
  // 0xFF), with what it holds; run scan_bad_blocks() to learn its bad
  // blocks. A null `array` gives the erased chip in memory above. Throws
  // std::invalid_argument as above, or for another size.
  NandChip(const NandGeometry& geometry, std::unique_ptr<Medium> array);
  // A copy is a snapshot: its array in memory, its bad blocks, faults and
  // counters as they were. Assigning a snapshot back puts its bytes on this
  // chip's own medium (std::invalid_argument for another geometry).
  NandChip(const NandChip& other);
  NandChip& operator=(const NandChip& other);

  const NandGeometry& geometry() const { return geometry_; }

  // ---- the array, as the MTD driver uses it ----
  // Reads data bytes at a chip address through the ECC; the range may start
  // anywhere and span pages. ECC events of the steps touched are added to
  // `events`.
  int read(uint64_t address, uint8_t* out, size_t len, EccEvents& events);
  // Reads spare bytes [offset, offset + len) of one page, raw.
  int read_spare(uint32_t page, uint32_t offset, uint8_t* out, uint32_t len);
  // Reads one page's data and spare bytes as the cells deliver them, with
  // no ECC applied (a raw read): read faults disturb them as they disturb
  // any read, nothing is corrected or counted.
  int read_raw(uint32_t page, uint8_t* data, uint8_t* spare);
  // Programs one page: `data` is a whole page (the ECC codes are computed
  // from it and programmed too), or null for a spare-only program; `spare`
  // holds `spare_len` bytes for spare offset `spare_offset` onward, or is
  // null.
  int program(uint32_t page, const uint8_t* data, const uint8_t* spare, uint32_t spare_offset,
              uint32_t spare_len);
  int erase(uint32_t block);

  // ---- bad blocks, as the kernel's bad-block table knows them ----
  // Marks the block bad and writes its marker (no counter, no fault); a
  // block already bad is left alone.
  void mark_bad(uint32_t block);
  bool is_bad(uint32_t block) const;
  // The kernel's bad-block table names the block bad, whatever its marker
  // says (a captured board's blocks); nothing is written.
  void take_as_bad(uint32_t block) { bad_.at(block) = true; }
  // The boot scan: every block whose first page carries a marker other than
  // 0xFF in spare byte 0 is bad.
  void scan_bad_blocks();
  // The block holds the kernel's bad-block table (counted in bbt_blocks).
  void reserve_for_bbt(uint32_t block);
  bool is_reserved(uint32_t block) const;

  // ---- faults ----
  // times: kAlways, or the number of next attempts that fail (0 clears).
  void fail_programs(uint32_t block, int times = kAlways, FaultEffect effect = FaultEffect::kUntouched);
  void fail_erases(uint32_t block, int times = kAlways, FaultEffect effect = FaultEffect::kUntouched);
  void fail_page_programs(uint32_t page, int times = kAlways, FaultEffect effect = FaultEffect::kUntouched);
  void set_uncorrectable(uint32_t page, bool on = true);
  void set_corrected_bits(uint32_t page, uint32_t steps);  // 0 clears
  // The wear model from now on (WearModel{} turns it off); the cycles
  // counted so far stay.
  void set_wear(const WearModel& model) { wear_ = model; }
  const WearModel& wear() const { return wear_; }
  // Erase cycles the block has made: counted by every erase that reached
  // its cells, from the number set (a block used before the test).
  uint64_t erase_cycles(uint32_t block) const { return cycles_.at(block); }
  void set_erase_cycles(uint32_t block, uint64_t cycles) { cycles_.at(block) = cycles; }
  // Programs and erases the wear model made fail.
  long worn_failures() const { return worn_failures_; }
  // n >= 1: the n-th program or erase from now is cut; 0 cancels.
  void power_cut_after(long n);
  bool powered() const { return powered_; }
  // Power returns; a pending cut is cancelled. The flash is kept.
  void power_on();

  // ---- inspection and fixtures (no counters, no faults) ----
  // Copies of a page's stored bytes; std::out_of_range for no such page,
  // std::runtime_error when the medium fails.
  std::vector<uint8_t> page_data(uint32_t page) const;
  std::vector<uint8_t> page_spare(uint32_t page) const;
  bool page_erased(uint32_t page) const;
  bool block_erased(uint32_t block) const;
  // Overwrites a page's bytes as if it had been written before the test:
  // data and spare from their starts; unless the given spare reaches the
  // ECC bytes, these are set to the codes of the page's data.
  void preset_page(uint32_t page, std::span<const uint8_t> data, std::span<const uint8_t> spare = {});
  // Flips stored data bits (byte `offset` of the page XOR `mask`), leaving
  // the ECC codes as they are: damage a read will find.
  void flip_bits(uint32_t page, uint32_t offset, uint8_t mask);

  // ---- counters ----
  long programs() const { return programs_; }  // page program attempts
  long erases() const { return erases_; }      // block erase attempts
  long overprograms() const { return overprograms_; }
  static long overprograms_in_process();

 private:
  struct Countdown {
    int remaining = 0;  // kAlways, or attempts left to fail
    FaultEffect effect = FaultEffect::kUntouched;
    bool fire();
  };

  // Where a page's record starts in the array.
  uint64_t record_at(uint32_t page) const { return uint64_t{page} * geometry_.record_size(); }
  // Reads stored bytes under a shared lock: 0, or EIO when the lock or
  // the read fails.
  int read_stored(uint64_t offset, uint8_t* out, size_t len) const;
  // The records of `count` pages from `first`, read under a shared lock.
  int read_records(uint32_t first, uint32_t count, std::vector<uint8_t>& out) const;
  // Reads stored bytes for inspection; throws std::runtime_error.
  void inspect(uint64_t offset, uint8_t* out, size_t len) const;
  // Counts one program or erase; true when it is the one the power cut hits.
  bool power_cut_now();
  // Whether the wear model makes this program or erase of `block` fail
  // (counts it as an operation since the block's last erase).
  bool worn_out_now(uint32_t block);
  void count_overprogram();
  // One page's data as the cells deliver it from its `record`: read faults
  // applied, nothing corrected.
  void sense_page(uint32_t page, const uint8_t* record, uint8_t* out) const;
  // One page's data as the ECC engine delivers it from its `record`: read
  // faults applied, every step in [first_step, last_step] checked and
  // corrected.
  void read_page(uint32_t page, const uint8_t* record, uint32_t first_step, uint32_t last_step, uint8_t* out,
                 EccEvents& events) const;
  // Programs the prepared images into a page's `record`; `torn` programs
  // the first half of the data bytes only, or for a spare-only program
  // (data null) the first half of the `spare_len` bytes from
  // `spare_offset`.
  void apply_program(uint8_t* record, const uint8_t* data, const uint8_t* spare_image, uint32_t spare_offset,
                     uint32_t spare_len, bool torn) const;
  int erase_pages(uint32_t block, uint32_t pages);
  // Everything a copy takes but the geometry and the array, whose copies
  // differ: a new chip clones the array, an assigned one writes into its own.
  void copy_state_from(const NandChip& other);

  NandGeometry geometry_;
  std::unique_ptr<Medium> array_;
  std::vector<bool> bad_;
  std::vector<bool> reserved_;
  std::map<uint32_t, Countdown> program_faults_;
  std::map<uint32_t, Countdown> erase_faults_;
  std::map<uint32_t, Countdown> page_program_faults_;
  std::set<uint32_t> uncorrectable_;
  std::map<uint32_t, uint32_t> corrected_steps_;
  WearModel wear_;
  std::vector<uint64_t> cycles_;           // erase cycles per block
  std::vector<uint32_t> since_erase_;      // operations per block since its last erase
  long worn_failures_ = 0;
  long power_cut_in_ = 0;
  bool powered_ = true;
  long programs_ = 0;
  long erases_ = 0;
  long overprograms_ = 0;
};

}  // namespace kqhal::sim
