/*
 * Simulates a raw NAND chip over one byte array, in which each page is a record of data bytes
 * followed by spare bytes. Programs can only clear bits, and an erase fills a block with 0xFF
 * again. A read copies records out, disturbs the copy as the injected read faults ask, and then
 * corrects it step by step with Hamming codes. A program or erase passes the power cut, the
 * injected faults and the wear model in that order, and the first that strikes decides what
 * reaches the cells. Bad-block flags start clear, so an array with earlier contents needs
 * scan_bad_blocks() before they mean anything.
 */
#include "sim/nand/nand_chip.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

#include "sim/media/memory_medium.h"
#include "sim/nand/nand_ecc.h"

namespace kqhal::sim {
namespace {

// Adds up the overprograms of every chip in the process. Copying a chip carries its own count over
// but adds nothing here.
std::atomic<long> process_overprograms{0};

bool all_erased(const uint8_t* p, size_t len) {
  return std::all_of(p, p + len, [](uint8_t b) { return b == 0xFF; });
}

// NAND cells go from 1 to 0 when programmed, hence the AND: 0x3C written over 0xF0 leaves 0x30. A
// written 0xFF leaves the cell as it was, which is how bytes outside a partial program are kept.
void program_bits(uint8_t* cell, const uint8_t* written, size_t len) {
  for (size_t i = 0; i < len; ++i) cell[i] &= written[i];
}

// Bits written into bytes already programmed.
bool writes_over_programmed(const uint8_t* cell, const uint8_t* written, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    // The test is per byte, not per bit: 0xF0 over 0x0F counts, and so does writing the same value
    // twice. Partial programs of separate bytes in one page do not count.
    if (written[i] != 0xFF && cell[i] != 0xFF) return true;
  }
  return false;
}

void check_geometry(const NandGeometry& g) {
  auto refuse = [](const char* why) { throw std::invalid_argument(why); };
  if (g.page_size == 0 || g.pages_per_block == 0 || g.block_count == 0) {
    refuse("a NAND chip needs pages, blocks and a page size");
  }
  if (g.subpage_size == 0 || g.page_size % g.subpage_size) refuse("a subpage divides the page");
  const SpareLayout& l = g.layout;
  // Without modelled ECC no codes are stored, so the ECC fields of the geometry are not checked.
  if (!g.ecc_modelled) {
    if (l.free_offset < l.marker_bytes || uint64_t{l.free_offset} + l.free_length > g.spare_size) {
      refuse("the spare layout does not fit: marker, then free bytes");
    }
    return;
  }
  if ((g.ecc_step_size != 256 && g.ecc_step_size != 512) || g.page_size % g.ecc_step_size) {
    refuse("software Hamming ECC works on 256- or 512-byte steps that divide the page");
  }
  if (g.ecc_strength != 1) refuse("software Hamming ECC corrects 1 bit per step");
  // A subpage then has ECC codes of its own and can be read and checked without its neighbours.
  if (g.subpage_size % g.ecc_step_size) refuse("a subpage divides the page into whole ECC steps");
  // The sums are made in 64 bits, so large 32-bit fields cannot wrap round and pass.
  uint64_t ecc_end = uint64_t{l.ecc_offset} + uint64_t{g.ecc_steps()} * kEccCodeBytes;
  if (ecc_end > g.spare_size || uint64_t{l.free_offset} + l.free_length > l.ecc_offset ||
      l.free_offset < l.marker_bytes) {
    refuse("the spare layout does not fit: marker, then free bytes, then the ECC codes");
  }
}

}  // namespace

// Uses up one shot of an armed fault. With remaining at 2 it fires twice and then stays quiet;
// kAlways is tested first and is not counted down.
bool NandChip::Countdown::fire() {
  if (remaining == kAlways) return true;
  if (remaining <= 0) return false;
  --remaining;
  return true;
}

NandChip::NandChip(const NandGeometry& geometry) : NandChip(geometry, nullptr) {}

NandChip::NandChip(const NandGeometry& geometry, std::unique_ptr<Medium> array) : geometry_(geometry) {
  check_geometry(geometry);
  // With no array given the chip starts fully erased in memory. A given array may already hold
  // data, but its size and blank value must match, because erases and the blank tests rely on
  // 0xFF.
  if (!array) array = std::make_unique<MemoryMedium>(geometry.array_size(), 0xFF);
  if (array->size() != geometry.array_size() || array->blank() != 0xFF) {
    throw std::invalid_argument("a NAND chip's array holds every page's data and spare bytes, blank as 0xFF");
  }
  array_ = std::move(array);
  bad_.assign(geometry.block_count, false);
  reserved_.assign(geometry.block_count, false);
  cycles_.assign(geometry.block_count, 0);
  since_erase_.assign(geometry.block_count, 0);
}

NandChip::NandChip(const NandChip& other) : geometry_(other.geometry_), array_(other.array_->clone()) {
  copy_state_from(other);
}

NandChip& NandChip::operator=(const NandChip& other) {
  if (this == &other) return *this;
  if (other.geometry_.array_size() != geometry_.array_size() || other.geometry_.page_size != geometry_.page_size) {
    throw std::invalid_argument("a chip takes the snapshot of a chip of its own geometry");
  }
  // The array is copied before any member changes, so when this throws the geometry, flags and
  // counters are still the old ones.
  if (array_->assign(*other.array_) != 0) throw std::runtime_error("the NAND chip's array cannot be written");
  geometry_ = other.geometry_;
  copy_state_from(other);
  return *this;
}

void NandChip::copy_state_from(const NandChip& other) {
  bad_ = other.bad_;
  reserved_ = other.reserved_;
  program_faults_ = other.program_faults_;
  erase_faults_ = other.erase_faults_;
  page_program_faults_ = other.page_program_faults_;
  uncorrectable_ = other.uncorrectable_;
  corrected_steps_ = other.corrected_steps_;
  wear_ = other.wear_;
  cycles_ = other.cycles_;
  since_erase_ = other.since_erase_;
  worn_failures_ = other.worn_failures_;
  power_cut_in_ = other.power_cut_in_;
  powered_ = other.powered_;
  programs_ = other.programs_;
  erases_ = other.erases_;
  overprograms_ = other.overprograms_;
}

long NandChip::overprograms_in_process() { return process_overprograms.load(); }

void NandChip::count_overprogram() {
  ++overprograms_;
  ++process_overprograms;
}

// Called once for each program or erase that gets as far as the cells. A countdown of 1 cuts this
// operation; 3 lets two more through and cuts the third. After the cut the chip answers EIO until
// power_on().
bool NandChip::power_cut_now() {
  if (power_cut_in_ <= 0) return false;
  if (--power_cut_in_ > 0) return false;
  powered_ = false;
  return true;
}

double WearModel::failure_probability(uint64_t cycles) const {
  if (!enabled() || cycles <= endurance) return 0.0;
  // Past the endurance the chance rises as 1 - exp(-x*x), x being the excess cycles over the
  // spread. With endurance 1000 and spread 100, 1050 cycles give about 0.22, 1100 about 0.63 and
  // 1200 about 0.98. A spread of 0 is taken as 1 to avoid dividing by zero.
  const double past = static_cast<double>(cycles - endurance) / std::max<uint32_t>(spread, 1);
  return 1.0 - std::exp(-past * past);
}

namespace {

// splitmix64's finaliser: a well-mixed 64-bit value of `x`.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

bool NandChip::worn_out_now(uint32_t block) {
  // The operation number advances even when the wear model is off or the block is young. It sets
  // apart the draws within one erase cycle, so a retried program gets a fresh draw while a rerun
  // of the same sequence fails at the same places.
  const uint32_t op = since_erase_[block]++;
  if (!wear_.enabled()) return false;
  const double p = wear_.failure_probability(cycles_[block]);
  if (p <= 0.0) return false;
  // The same seed, block, cycle and operation draw the same number.
  const uint64_t draw = mix(mix(mix(wear_.seed) ^ block) ^ cycles_[block]) ^ op;
  // The top 53 bits scaled by 2^-53 give a double from 0 up to but not including 1, so a
  // probability of 1 always fails.
  const double u = static_cast<double>(mix(draw) >> 11) * 0x1.0p-53;
  if (u >= p) return false;
  ++worn_failures_;
  return true;
}

int NandChip::read_stored(uint64_t offset, uint8_t* out, size_t len) const {
  RangeLock lock = array_->lock(offset, len, false);
  if (lock.error()) return EIO;
  return array_->read(offset, out, len) ? EIO : 0;
}

int NandChip::read_records(uint32_t first, uint32_t count, std::vector<uint8_t>& out) const {
  const uint64_t offset = record_at(first), len = uint64_t{count} * geometry_.record_size();
  out.resize(static_cast<size_t>(len));
  return read_stored(offset, out.data(), out.size());
}

// For looking at the cells from outside the chip's own operations: it ignores the power state and
// the injected read faults, and throws where a read would return EIO.
void NandChip::inspect(uint64_t offset, uint8_t* out, size_t len) const {
  if (read_stored(offset, out, len) != 0) throw std::runtime_error("the NAND chip's array cannot be read");
}

void NandChip::sense_page(uint32_t page, const uint8_t* record, uint8_t* out) const {
  const uint32_t step_size = geometry_.ecc_step_size;
  memcpy(out, record, geometry_.page_size);
  // Read faults disturb what the sense amplifiers deliver, not the cells.
  uint32_t weak_steps = 0;
  if (auto it = corrected_steps_.find(page); it != corrected_steps_.end()) weak_steps = it->second;
  bool lost = uncorrectable_.count(page) != 0;
  for (uint32_t step = 0; step < geometry_.ecc_steps(); ++step) {
    uint8_t* bytes = out + step * step_size;
    // Two flipped bits in a step are more than a code that corrects one bit can repair, so every
    // step of the page reads as uncorrectable. This wins over weak steps on the same page.
    if (lost) {
      bytes[0] ^= 0x01;
      bytes[1] ^= 0x01;
    } else if (step < weak_steps) {
      // One flipped bit in each of the first weak_steps steps, which the ECC can repair. A count
      // of 2 on a page of four steps gives two corrections when the whole page is read.
      bytes[step_size / 2] ^= 0x10;
    }
  }
}

void NandChip::read_page(uint32_t page, const uint8_t* record, uint32_t first_step, uint32_t last_step,
                         uint8_t* out, EccEvents& events) const {
  const uint32_t step_size = geometry_.ecc_step_size;
  sense_page(page, record, out);
  if (!geometry_.ecc_modelled) return;
  const uint8_t* codes = record + geometry_.page_size + geometry_.layout.ecc_offset;
  // Steps outside first_step to last_step stay in out as sensed, unchecked, so the caller must use
  // bytes of the checked steps only. The repair is made in out and not in the cells, so the next
  // read meets and counts the same errors again.
  for (uint32_t step = first_step; step <= last_step; ++step) {
    switch (hamming_correct(out + step * step_size, step_size, codes + step * kEccCodeBytes)) {
      case EccResult::kClean: break;
      case EccResult::kCorrected: ++events.corrected; break;
      case EccResult::kUncorrectable: ++events.failed; break;
    }
  }
}

// Uncorrectable steps do not make the read fail: it returns 0, hands over the damaged bytes and
// adds to events.failed, which the caller must look at.
int NandChip::read(uint64_t address, uint8_t* out, size_t len, EccEvents& events) {
  if (!powered_) return EIO;
  // Written as a subtraction so that a huge len cannot overflow the sum.
  if (address > geometry_.size() || len > geometry_.size() - address) return EINVAL;
  // Returns before the last page is worked out, since address + len - 1 would wrap at address 0.
  if (len == 0) return 0;
  const uint32_t page_size = geometry_.page_size;
  // Without ECC steps the page size stands in, which keeps the divisions below from dividing by
  // zero.
  const uint32_t step_size = geometry_.ecc_steps() ? geometry_.ecc_step_size : page_size;
  const uint32_t first = static_cast<uint32_t>(address / page_size);
  const uint32_t last = static_cast<uint32_t>((address + len - 1) / page_size);
  std::vector<uint8_t> records;
  if (int err = read_records(first, last - first + 1, records)) return err;
  std::vector<uint8_t> page_buf(page_size);
  for (uint64_t at = address, end = address + len; at < end;) {
    uint32_t page = static_cast<uint32_t>(at / page_size);
    uint32_t column = static_cast<uint32_t>(at % page_size);
    // With 2048-byte pages and 512-byte steps, 100 bytes at 2000 are split into 48 bytes from
    // column 2000 of page 0, checking step 3, and 52 bytes from column 0 of page 1, checking step
    // 0.
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(page_size - column, end - at));
    // Only the ECC steps the range touches are read and checked, as the
    // NAND core's subpage reads do.
    read_page(page, records.data() + size_t{page - first} * geometry_.record_size(), column / step_size,
              (column + n - 1) / step_size, page_buf.data(), events);
    memcpy(out, page_buf.data() + column, n);
    out += n;
    at += n;
  }
  return 0;
}

// Gives the spare bytes as stored: no ECC covers them here and the injected read faults do not
// touch them.
int NandChip::read_spare(uint32_t page, uint32_t offset, uint8_t* out, uint32_t len) {
  if (!powered_) return EIO;
  if (page >= geometry_.page_count() || offset > geometry_.spare_size || len > geometry_.spare_size - offset) {
    return EINVAL;
  }
  return read_stored(record_at(page) + geometry_.page_size + offset, out, len);
}

// The data comes as sensed, with injected bit flips left in and no correction or event. The
// buffers must hold a full page and a full spare area.
int NandChip::read_raw(uint32_t page, uint8_t* data, uint8_t* spare) {
  if (!powered_) return EIO;
  if (page >= geometry_.page_count()) return EINVAL;
  std::vector<uint8_t> record;
  if (int err = read_records(page, 1, record)) return err;
  sense_page(page, record.data(), data);
  memcpy(spare, record.data() + geometry_.page_size, geometry_.spare_size);
  return 0;
}

// Works on a copy of the record, and the caller writes it back. A torn data program reaches the
// first half of the data and none of the spare, so its ECC codes are missing; a torn spare program
// of 5 bytes places the first 2.
void NandChip::apply_program(uint8_t* record, const uint8_t* data, const uint8_t* spare_image, uint32_t spare_offset,
                             uint32_t spare_len, bool torn) const {
  uint8_t* spare = record + geometry_.page_size;
  if (data) {
    program_bits(record, data, torn ? geometry_.page_size / 2 : geometry_.page_size);
    if (!torn) program_bits(spare, spare_image, geometry_.spare_size);
    return;
  }
  uint32_t n = torn ? spare_len / 2 : spare_len;
  program_bits(spare + spare_offset, spare_image + spare_offset, n);
}

int NandChip::program(uint32_t page, const uint8_t* data, const uint8_t* spare, uint32_t spare_offset,
                      uint32_t spare_len) {
  if (!powered_) return EIO;
  if (page >= geometry_.page_count()) return EINVAL;
  // Without spare bytes the length is dropped, but spare_offset must still lie within the spare
  // area.
  if (!spare) spare_len = 0;
  if (spare_offset > geometry_.spare_size || spare_len > geometry_.spare_size - spare_offset) return EINVAL;
  // Counts attempts, including those that fail below.
  ++programs_;
  // The spare image the page program sends: the given bytes where they were
  // placed, then (for a data program) the ECC codes over their bytes.
  std::vector<uint8_t> image(geometry_.spare_size, 0xFF);
  if (spare_len) memcpy(image.data() + spare_offset, spare, spare_len);
  // A spare-only program sends no ECC codes, because they are computed from the data.
  if (data && geometry_.ecc_modelled) {
    for (uint32_t step = 0; step < geometry_.ecc_steps(); ++step) {
      hamming_compute(data + step * geometry_.ecc_step_size, geometry_.ecc_step_size,
                      image.data() + geometry_.layout.ecc_offset + step * kEccCodeBytes);
    }
  }
  // The page's cells are read, programmed and stored back as one operation
  // under the page's lock, so programs of other processes (other pages, or
  // this one before or after) never mix with it.
  const uint64_t at = record_at(page);
  std::vector<uint8_t> record(geometry_.record_size());
  RangeLock lock = array_->lock(at, record.size(), true);
  if (lock.error() || array_->read(at, record.data(), record.size()) != 0) return EIO;
  // Compared before the record changes. An overprogram is counted even if the program then fails,
  // and it is not refused: the new bits are ANDed in.
  bool over = writes_over_programmed(record.data() + geometry_.page_size, image.data(), geometry_.spare_size) ||
              (data && writes_over_programmed(record.data(), data, geometry_.page_size));
  if (over) count_overprogram();
  auto store = [&] { return array_->write(at, record.data(), record.size()) ? EIO : 0; };
  // Tested before the faults, so a power cut uses up none of their shots.
  if (power_cut_now()) {
    apply_program(record.data(), data, image.data(), spare_offset, spare_len, true);
    store();
    return EIO;
  }
  // A fault armed on the block goes first, and one on the page loses a shot only when the block's
  // did not fire.
  Countdown* fault = &program_faults_[page / geometry_.pages_per_block];
  if (!fault->fire()) {
    fault = &page_program_faults_[page];
    if (!fault->fire()) fault = nullptr;
  }
  if (fault) {
    // The caller gets EIO in each case, but the cells differ: untouched, half programmed, or fully
    // programmed although reported as failed.
    if (fault->effect != FaultEffect::kUntouched) {
      apply_program(record.data(), data, image.data(), spare_offset, spare_len,
                    fault->effect == FaultEffect::kHalfDone);
      store();
    }
    return EIO;
  }
  if (worn_out_now(page / geometry_.pages_per_block)) {
    apply_program(record.data(), data, image.data(), spare_offset, spare_len, true);
    store();
    return EIO;
  }
  apply_program(record.data(), data, image.data(), spare_offset, spare_len, false);
  return store();
}

// Blanks the leading pages of a block. The caller holds the lock on the whole block.
int NandChip::erase_pages(uint32_t block, uint32_t pages) {
  const uint32_t first_page = block * geometry_.pages_per_block;
  return array_->fill(record_at(first_page), uint64_t{pages} * geometry_.record_size(), 0xFF) ? EIO : 0;
}

int NandChip::erase(uint32_t block) {
  if (!powered_) return EIO;
  if (block >= geometry_.block_count) return EINVAL;
  ++erases_;
  // A bad or reserved block refuses before its cells are reached, so it costs no cycle and does
  // not advance the power-cut countdown.
  if (bad_[block] || reserved_[block]) return EIO;
  // The erase reaches the cells: a cycle of the block, whatever comes of it.
  const bool worn = worn_out_now(block);
  // Raised after the wear draw, so this erase is judged by the cycles completed before it, and the
  // programs that follow by the new count.
  ++cycles_[block];
  since_erase_[block] = 0;
  const uint32_t half = geometry_.pages_per_block / 2;
  RangeLock lock = array_->lock(record_at(block * geometry_.pages_per_block),
                                uint64_t{geometry_.pages_per_block} * geometry_.record_size(), true);
  if (lock.error()) return EIO;
  if (power_cut_now()) {
    erase_pages(block, half);
    return EIO;
  }
  Countdown& fault = erase_faults_[block];
  // As with programs, EIO does not tell what happened to the cells: kDone leaves the block blank,
  // kHalfDone blanks its first half and keeps the rest.
  if (fault.fire()) {
    if (fault.effect == FaultEffect::kDone) erase_pages(block, geometry_.pages_per_block);
    if (fault.effect == FaultEffect::kHalfDone) erase_pages(block, half);
    return EIO;
  }
  if (worn) {
    erase_pages(block, half);
    return EIO;
  }
  return erase_pages(block, geometry_.pages_per_block);
}

// The NAND core marks a block in spare byte 0 of its first two pages and
// its attach-time scan reads the same two bytes.
void NandChip::mark_bad(uint32_t block) {
  // A second call writes nothing, and a block beyond the chip throws std::out_of_range.
  if (bad_.at(block)) return;
  bad_[block] = true;
  const uint8_t marker = 0x00;
  for (uint32_t page = 0; page < kMarkerPages && page < geometry_.pages_per_block; ++page) {
    const uint64_t at = record_at(block * geometry_.pages_per_block + page) + geometry_.page_size;
    RangeLock lock = array_->lock(at, 1, true);
    // Stored straight into the array rather than through program(), so neither power, faults nor
    // counters play a part.
    if (array_->write(at, &marker, 1) != 0) throw std::runtime_error("the NAND chip's array cannot be written");
  }
}

bool NandChip::is_bad(uint32_t block) const { return bad_.at(block); }

void NandChip::scan_bad_blocks() {
  const uint32_t marker_pages = std::min(kMarkerPages, geometry_.pages_per_block);
  // Spans from the first marker to the last. With 2112-byte records and two marker pages that is
  // 2113 bytes, the markers being at 0 and 2112.
  std::vector<uint8_t> markers(geometry_.record_size() * (marker_pages - 1) + 1);
  for (uint32_t block = 0; block < geometry_.block_count; ++block) {
    // Spare byte 0 of the block's first page, and of its second one a
    // record further on, in one read.
    inspect(record_at(block * geometry_.pages_per_block) + geometry_.page_size, markers.data(), markers.size());
    for (uint32_t page = 0; page < marker_pages; ++page) {
      // Any value but 0xFF marks the block. Flags are set here and not cleared, so blocks already
      // known as bad stay bad.
      if (markers[size_t{page} * geometry_.record_size()] != 0xFF) bad_[block] = true;
    }
  }
}

// From here on erase() fails on the block with EIO; program() does not look at this flag.
void NandChip::reserve_for_bbt(uint32_t block) { reserved_.at(block) = true; }
bool NandChip::is_reserved(uint32_t block) const { return reserved_.at(block); }

// Arming replaces what was left of an earlier fault on the same block, and a count of 0 disarms
// it.
void NandChip::fail_programs(uint32_t block, int times, FaultEffect effect) { program_faults_[block] = {times, effect}; }
void NandChip::fail_erases(uint32_t block, int times, FaultEffect effect) { erase_faults_[block] = {times, effect}; }
void NandChip::fail_page_programs(uint32_t page, int times, FaultEffect effect) {
  page_program_faults_[page] = {times, effect};
}

// Tied to the page number and not to its contents, so erasing or reprogramming the page does not
// lift it.
void NandChip::set_uncorrectable(uint32_t page, bool on) {
  if (on) uncorrectable_.insert(page);
  else uncorrectable_.erase(page);
}

// A count above the page's number of steps affects every step, and 0 removes the fault.
void NandChip::set_corrected_bits(uint32_t page, uint32_t steps) {
  if (steps) corrected_steps_[page] = steps;
  else corrected_steps_.erase(page);
}

// With n at 1 the very next program or erase to reach the cells is cut; 0 or less disarms the
// countdown.
void NandChip::power_cut_after(long n) { power_cut_in_ = n > 0 ? n : 0; }

// Torn pages, armed faults and wear stay as the cut left them.
void NandChip::power_on() {
  powered_ = true;
  power_cut_in_ = 0;
}

std::vector<uint8_t> NandChip::page_data(uint32_t page) const {
  if (page >= geometry_.page_count()) throw std::out_of_range("no such page");
  std::vector<uint8_t> bytes(geometry_.page_size);
  inspect(record_at(page), bytes.data(), bytes.size());
  return bytes;
}

std::vector<uint8_t> NandChip::page_spare(uint32_t page) const {
  if (page >= geometry_.page_count()) throw std::out_of_range("no such page");
  std::vector<uint8_t> bytes(geometry_.spare_size);
  inspect(record_at(page) + geometry_.page_size, bytes.data(), bytes.size());
  return bytes;
}

bool NandChip::page_erased(uint32_t page) const {
  if (page >= geometry_.page_count()) throw std::out_of_range("no such page");
  std::vector<uint8_t> record(geometry_.record_size());
  inspect(record_at(page), record.data(), record.size());
  // Spare bytes count too, so a page with blank data and one written spare byte is not erased. In
  // the same way a block with a bad marker is not erased.
  return all_erased(record.data(), record.size());
}

bool NandChip::block_erased(uint32_t block) const {
  if (block >= geometry_.block_count) throw std::out_of_range("no such block");
  std::vector<uint8_t> records(size_t{geometry_.pages_per_block} * geometry_.record_size());
  inspect(record_at(block * geometry_.pages_per_block), records.data(), records.size());
  return all_erased(records.data(), records.size());
}

// Puts bytes in place directly, without the AND of a program, so bits may go from 0 to 1. Shorter
// spans leave the rest of the record as it was, and no program is counted.
void NandChip::preset_page(uint32_t page, std::span<const uint8_t> data, std::span<const uint8_t> spare) {
  if (page >= geometry_.page_count() || data.size() > geometry_.page_size || spare.size() > geometry_.spare_size) {
    throw std::out_of_range("preset beyond the page");
  }
  const uint64_t at = record_at(page);
  std::vector<uint8_t> record(geometry_.record_size());
  RangeLock lock = array_->lock(at, record.size(), true);
  if (array_->read(at, record.data(), record.size()) != 0) throw std::runtime_error("the NAND chip's array cannot be read");
  std::copy(data.begin(), data.end(), record.begin());
  uint8_t* spare_bytes = record.data() + geometry_.page_size;
  std::copy(spare.begin(), spare.end(), spare_bytes);
  // Codes are computed over the whole page when the given spare ends before them; a longer spare
  // keeps the codes it brings, even wrong ones. With ecc_offset 40, 40 spare bytes get computed
  // codes and 64 do not.
  if (geometry_.ecc_modelled && spare.size() <= geometry_.layout.ecc_offset) {
    for (uint32_t step = 0; step < geometry_.ecc_steps(); ++step) {
      hamming_compute(record.data() + step * geometry_.ecc_step_size, geometry_.ecc_step_size,
                      spare_bytes + geometry_.layout.ecc_offset + step * kEccCodeBytes);
    }
  }
  if (array_->write(at, record.data(), record.size()) != 0) throw std::runtime_error("the NAND chip's array cannot be written");
}

// Changes the stored data but not its ECC codes, so later reads see an error. On a clean step mask
// 0x01 is corrected, while 0x03 is two bits and uncorrectable. The same call again restores the
// byte.
void NandChip::flip_bits(uint32_t page, uint32_t offset, uint8_t mask) {
  if (page >= geometry_.page_count() || offset >= geometry_.page_size) throw std::out_of_range("no such byte");
  const uint64_t at = record_at(page) + offset;
  RangeLock lock = array_->lock(at, 1, true);
  uint8_t byte = 0;
  if (array_->read(at, &byte, 1) != 0) throw std::runtime_error("the NAND chip's array cannot be read");
  byte ^= mask;
  if (array_->write(at, &byte, 1) != 0) throw std::runtime_error("the NAND chip's array cannot be written");
}

}  // namespace kqhal::sim
