/*
 * Simulates a NAND flash array in memory: data and spare bytes live in two flat vectors indexed by
 * page, programming ANDs into them and erasing sets them back to 0xFF. A data program stores
 * Hamming codes in the spare bytes and read checks against those codes, so injected read faults go
 * through the same ECC check as bits flipped in the cells. program and erase both test power and
 * arguments, count the attempt, then let a power cut or an injected fault decide how much of the
 * change reaches the vectors. The fixture calls preset_page, flip_bits and mark_bad write the
 * vectors directly, past power, counters and faults. Nothing here takes a lock, so callers must
 * serialise access to a chip.
 */
#include "sim/nand_chip.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "sim/nand_ecc.h"

namespace kqhal::sim {
namespace {

// Shared by every chip in the process, hence atomic, while each chip's own count is a plain
// member.
std::atomic<long> process_overprograms{0};

bool all_erased(const uint8_t* p, size_t len) {
  return std::all_of(p, p + len, [](uint8_t b) { return b == 0xFF; });
}

// Clears bits but cannot set one: cell 0xF0 programmed with 0x3C becomes 0x30. A written 0xFF
// leaves its cell alone, so callers use it for bytes they do not send.
void program_bits(uint8_t* cell, const uint8_t* written, size_t len) {
  for (size_t i = 0; i < len; ++i) cell[i] &= written[i];
}

// Bits written into bytes already programmed.
bool writes_over_programmed(const uint8_t* cell, const uint8_t* written, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    // The test is per byte, not per bit: writing 0xFE over a cell that already holds 0xFE counts,
    // although no bit changes.
    if (written[i] != 0xFF && cell[i] != 0xFF) return true;
  }
  return false;
}

void check_geometry(const NandGeometry& g) {
  auto refuse = [](const char* why) { throw std::invalid_argument(why); };
  if (g.page_size == 0 || g.pages_per_block == 0 || g.block_count == 0) {
    refuse("a NAND chip needs pages, blocks and a page size");
  }
  // The step size is tested first, so the modulo after it cannot divide by zero.
  if ((g.ecc_step_size != 256 && g.ecc_step_size != 512) || g.page_size % g.ecc_step_size) {
    refuse("software Hamming ECC works on 256- or 512-byte steps that divide the page");
  }
  if (g.ecc_strength != 1) refuse("software Hamming ECC corrects 1 bit per step");
  // With 2048-byte pages and 512-byte steps, a 1024-byte subpage is two steps and passes; a
  // 256-byte one is half a step and is refused.
  if (g.subpage_size == 0 || g.page_size % g.subpage_size || g.subpage_size % g.ecc_step_size) {
    refuse("a subpage divides the page into whole ECC steps");
  }
  const SpareLayout& l = g.layout;
  // Summed in 64 bits so that large offsets cannot wrap and pass the test. read_page and program
  // index the spare area with these values without checking them again.
  uint64_t ecc_end = uint64_t{l.ecc_offset} + uint64_t{g.ecc_steps()} * kEccCodeBytes;
  if (ecc_end > g.spare_size || uint64_t{l.free_offset} + l.free_length > l.ecc_offset ||
      l.free_offset < l.marker_bytes) {
    refuse("the spare layout does not fit: marker, then free bytes, then the ECC codes");
  }
}

}  // namespace

// Tells whether this attempt fails and uses up one failure if so: remaining 2 gives true, true,
// then false. kAlways is negative, so it must be tested before the "used up" case.
bool NandChip::Countdown::fire() {
  if (remaining == kAlways) return true;
  if (remaining <= 0) return false;
  --remaining;
  return true;
}

NandChip::NandChip(const NandGeometry& geometry) : geometry_(geometry) {
  // Throws before the arrays are sized, so a chip that exists has a geometry the rest of the code
  // can index by.
  check_geometry(geometry);
  data_.assign(size_t{geometry.page_count()} * geometry.page_size, 0xFF);
  spare_.assign(size_t{geometry.page_count()} * geometry.spare_size, 0xFF);
  bad_.assign(geometry.block_count, false);
  reserved_.assign(geometry.block_count, false);
}

long NandChip::overprograms_in_process() { return process_overprograms.load(); }

void NandChip::count_overprogram() {
  ++overprograms_;
  ++process_overprograms;
}

// With power_cut_in_ at 3, two calls return false and the third switches the power off and returns
// true. Zero means no cut is pending. Call it exactly once per operation that should count towards
// the cut.
bool NandChip::power_cut_now() {
  if (power_cut_in_ <= 0) return false;
  if (--power_cut_in_ > 0) return false;
  powered_ = false;
  return true;
}

void NandChip::read_page(uint32_t page, uint32_t first_step, uint32_t last_step, uint8_t* out, EccEvents& events) {
  const uint32_t step_size = geometry_.ecc_step_size;
  memcpy(out, data_at(page), geometry_.page_size);
  // Read faults disturb what the sense amplifiers deliver, not the cells.
  uint32_t weak_steps = 0;
  // The count covers steps from the start of the page, not of the range read: with one weak step,
  // a read of step 3 alone reports nothing.
  if (auto it = corrected_steps_.find(page); it != corrected_steps_.end()) weak_steps = it->second;
  bool lost = uncorrectable_.count(page) != 0;
  for (uint32_t step = 0; step < geometry_.ecc_steps(); ++step) {
    uint8_t* bytes = out + step * step_size;
    // Two wrong bits in one step are more than a single-bit Hamming code can repair; the one bit
    // flipped in the other branch is within its reach. A lost page takes precedence over weak
    // steps.
    if (lost) {
      bytes[0] ^= 0x01;
      bytes[1] ^= 0x01;
    } else if (step < weak_steps) {
      bytes[step_size / 2] ^= 0x10;
    }
  }
  const uint8_t* codes = spare_at(page) + geometry_.layout.ecc_offset;
  // Steps outside the requested range stay disturbed and unchecked in the buffer; read copies none
  // of their bytes out.
  for (uint32_t step = first_step; step <= last_step; ++step) {
    switch (hamming_correct(out + step * step_size, step_size, codes + step * kEccCodeBytes)) {
      case EccResult::kClean: break;
      case EccResult::kCorrected: ++events.corrected; break;
      case EccResult::kUncorrectable: ++events.failed; break;
    }
  }
}

int NandChip::read(uint64_t address, uint8_t* out, size_t len, EccEvents& events) {
  if (!powered_) return EIO;
  // The length is compared with what is left after the address, since address + len could
  // overflow. A zero length at the very end of the chip is accepted and reads nothing.
  if (address > geometry_.size() || len > geometry_.size() - address) return EINVAL;
  const uint32_t page_size = geometry_.page_size, step_size = geometry_.ecc_step_size;
  std::vector<uint8_t> page_buf(page_size);
  // One page per turn. With 2048-byte pages and 512-byte steps, 100 bytes from address 2000 become
  // 48 bytes of page 0, checking step 3, then 52 bytes of page 1, checking step 0.
  for (uint64_t at = address, end = address + len; at < end;) {
    uint32_t page = static_cast<uint32_t>(at / page_size);
    uint32_t column = static_cast<uint32_t>(at % page_size);
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(page_size - column, end - at));
    // Only the ECC steps the range touches are read and checked, as the
    // NAND core's subpage reads do.
    read_page(page, column / step_size, (column + n - 1) / step_size, page_buf.data(), events);
    memcpy(out, page_buf.data() + column, n);
    out += n;
    at += n;
  }
  // An ECC failure still returns 0 with the bytes copied out; callers learn of it only from the
  // events.
  return 0;
}

int NandChip::read_spare(uint32_t page, uint32_t offset, uint8_t* out, uint32_t len) {
  if (!powered_) return EIO;
  if (page >= geometry_.page_count() || offset > geometry_.spare_size || len > geometry_.spare_size - offset) {
    return EINVAL;
  }
  memcpy(out, spare_at(page) + offset, len);
  return 0;
}

// A torn data program changes the first half of the data and no spare byte, so the new data has no
// matching codes. A torn spare-only program writes the first half of the given bytes, rounded
// down: one of 3.
void NandChip::apply_program(uint32_t page, const uint8_t* data, const uint8_t* spare_image, uint32_t spare_offset,
                             uint32_t spare_len, bool torn) {
  if (data) {
    program_bits(data_at(page), data, torn ? geometry_.page_size / 2 : geometry_.page_size);
    if (!torn) program_bits(spare_at(page), spare_image, geometry_.spare_size);
    return;
  }
  uint32_t n = torn ? spare_len / 2 : spare_len;
  program_bits(spare_at(page) + spare_offset, spare_image + spare_offset, n);
}

int NandChip::program(uint32_t page, const uint8_t* data, const uint8_t* spare, uint32_t spare_offset,
                      uint32_t spare_len) {
  if (!powered_) return EIO;
  if (page >= geometry_.page_count()) return EINVAL;
  // Without spare bytes the length is ignored, but the offset must still lie within the spare
  // area.
  if (!spare) spare_len = 0;
  if (spare_offset > geometry_.spare_size || spare_len > geometry_.spare_size - spare_offset) return EINVAL;
  ++programs_;
  // The spare image the page program sends: the given bytes where they were
  // placed, then (for a data program) the ECC codes over their bytes.
  std::vector<uint8_t> image(geometry_.spare_size, 0xFF);
  if (spare_len) memcpy(image.data() + spare_offset, spare, spare_len);
  if (data) {
    // The codes go in after the caller's bytes and replace any of them that fall in the ECC area.
    for (uint32_t step = 0; step < geometry_.ecc_steps(); ++step) {
      hamming_compute(data + step * geometry_.ecc_step_size, geometry_.ecc_step_size,
                      image.data() + geometry_.layout.ecc_offset + step * kEccCodeBytes);
    }
  }
  // Must run before the cells change, as it compares the old contents with the image. The attempt
  // counts as an over-program even if a cut or fault then stops it.
  bool over = writes_over_programmed(spare_at(page), image.data(), geometry_.spare_size) ||
              (data && writes_over_programmed(data_at(page), data, geometry_.page_size));
  if (over) count_overprogram();
  // The cut comes before the fault lookup, so a cut program uses up none of the injected failures.
  if (power_cut_now()) {
    apply_program(page, data, image.data(), spare_offset, spare_len, true);
    return EIO;
  }
  // The block's fault is asked first, and the page's countdown moves only if that one did not
  // fire. With 64 pages per block, page 130 looks up block 2. A missing entry is created with
  // nothing left to fail.
  Countdown* fault = &program_faults_[page / geometry_.pages_per_block];
  if (!fault->fire()) {
    fault = &page_program_faults_[page];
    if (!fault->fire()) fault = nullptr;
  }
  if (fault) {
    // Apart from kUntouched and kHalfDone, an effect stores the whole program and still reports
    // EIO, so the caller cannot tell from the error what the flash holds.
    if (fault->effect != FaultEffect::kUntouched) {
      apply_program(page, data, image.data(), spare_offset, spare_len, fault->effect == FaultEffect::kHalfDone);
    }
    return EIO;
  }
  apply_program(page, data, image.data(), spare_offset, spare_len, false);
  return 0;
}

void NandChip::erase_pages(uint32_t block, uint32_t pages) {
  uint32_t first_page = block * geometry_.pages_per_block;
  memset(data_at(first_page), 0xFF, size_t{pages} * geometry_.page_size);
  memset(spare_at(first_page), 0xFF, size_t{pages} * geometry_.spare_size);
}

int NandChip::erase(uint32_t block) {
  if (!powered_) return EIO;
  if (block >= geometry_.block_count) return EINVAL;
  ++erases_;
  // Refused erases are counted as attempts but do not move the power-cut countdown.
  if (bad_[block] || reserved_[block]) return EIO;
  const uint32_t half = geometry_.pages_per_block / 2;
  if (power_cut_now()) {
    erase_pages(block, half);
    return EIO;
  }
  Countdown& fault = erase_faults_[block];
  if (fault.fire()) {
    // With kDone the block really is erased although the caller sees EIO; an effect matching
    // neither line leaves it as it was.
    if (fault.effect == FaultEffect::kDone) erase_pages(block, geometry_.pages_per_block);
    if (fault.effect == FaultEffect::kHalfDone) erase_pages(block, half);
    return EIO;
  }
  erase_pages(block, geometry_.pages_per_block);
  return 0;
}

// The NAND core marks a block in spare byte 0 of its first two pages and
// its attach-time scan reads the same two bytes.
void NandChip::mark_bad(uint32_t block) {
  // A block already known as bad returns early with its marker bytes untouched. An unknown block
  // number throws from at().
  if (bad_.at(block)) return;
  bad_[block] = true;
  for (uint32_t page = 0; page < kMarkerPages && page < geometry_.pages_per_block; ++page) {
    spare_at(block * geometry_.pages_per_block + page)[0] = 0x00;
  }
}

bool NandChip::is_bad(uint32_t block) const { return bad_.at(block); }

// Only adds to the bad set: one marker byte other than 0xFF is enough, and a clean marker does not
// clear a block marked earlier.
void NandChip::scan_bad_blocks() {
  for (uint32_t block = 0; block < geometry_.block_count; ++block) {
    for (uint32_t page = 0; page < kMarkerPages && page < geometry_.pages_per_block; ++page) {
      if (page_spare(block * geometry_.pages_per_block + page)[0] != 0xFF) bad_[block] = true;
    }
  }
}

void NandChip::reserve_for_bbt(uint32_t block) { reserved_.at(block) = true; }
bool NandChip::is_reserved(uint32_t block) const { return reserved_.at(block); }

// Each call replaces the block's earlier countdown and effect, so failures do not add up.
void NandChip::fail_programs(uint32_t block, int times, FaultEffect effect) { program_faults_[block] = {times, effect}; }
void NandChip::fail_erases(uint32_t block, int times, FaultEffect effect) { erase_faults_[block] = {times, effect}; }
void NandChip::fail_page_programs(uint32_t page, int times, FaultEffect effect) {
  page_program_faults_[page] = {times, effect};
}

void NandChip::set_uncorrectable(uint32_t page, bool on) {
  if (on) uncorrectable_.insert(page);
  else uncorrectable_.erase(page);
}

void NandChip::set_corrected_bits(uint32_t page, uint32_t steps) {
  if (steps) corrected_steps_[page] = steps;
  else corrected_steps_.erase(page);
}

void NandChip::power_cut_after(long n) { power_cut_in_ = n > 0 ? n : 0; }

void NandChip::power_on() {
  powered_ = true;
  power_cut_in_ = 0;
}

// The view shows later changes too, and stays valid because the arrays are not resized after
// construction.
std::span<const uint8_t> NandChip::page_data(uint32_t page) const {
  if (page >= geometry_.page_count()) throw std::out_of_range("no such page");
  return {data_.data() + size_t{page} * geometry_.page_size, geometry_.page_size};
}

std::span<const uint8_t> NandChip::page_spare(uint32_t page) const {
  if (page >= geometry_.page_count()) throw std::out_of_range("no such page");
  return {spare_.data() + size_t{page} * geometry_.spare_size, geometry_.spare_size};
}

bool NandChip::page_erased(uint32_t page) const {
  auto data = page_data(page);
  auto spare = page_spare(page);
  return all_erased(data.data(), data.size()) && all_erased(spare.data(), spare.size());
}

bool NandChip::block_erased(uint32_t block) const {
  // Checked before multiplying, as a huge block number could wrap to a valid page.
  if (block >= geometry_.block_count) throw std::out_of_range("no such block");
  for (uint32_t i = 0; i < geometry_.pages_per_block; ++i) {
    if (!page_erased(block * geometry_.pages_per_block + i)) return false;
  }
  return true;
}

void NandChip::preset_page(uint32_t page, std::span<const uint8_t> data, std::span<const uint8_t> spare) {
  if (page >= geometry_.page_count() || data.size() > geometry_.page_size || spare.size() > geometry_.spare_size) {
    throw std::out_of_range("preset beyond the page");
  }
  // A plain copy, so unlike program it can turn 0 bits back into 1. Bytes beyond a short span keep
  // their values.
  std::copy(data.begin(), data.end(), data_at(page));
  std::copy(spare.begin(), spare.end(), spare_at(page));
  // A spare span reaching into the ECC area is taken as the caller's own codes. With ecc_offset
  // 40, 40 spare bytes still get computed codes, while 41 suppress them.
  if (spare.size() > geometry_.layout.ecc_offset) return;
  for (uint32_t step = 0; step < geometry_.ecc_steps(); ++step) {
    hamming_compute(data_at(page) + step * geometry_.ecc_step_size, geometry_.ecc_step_size,
                    spare_at(page) + geometry_.layout.ecc_offset + step * kEccCodeBytes);
  }
}

// The stored codes are left alone, so a later read finds the mismatch. The same call again
// restores the byte.
void NandChip::flip_bits(uint32_t page, uint32_t offset, uint8_t mask) {
  if (page >= geometry_.page_count() || offset >= geometry_.page_size) throw std::out_of_range("no such byte");
  data_at(page)[offset] ^= mask;
}

}  // namespace kqhal::sim
