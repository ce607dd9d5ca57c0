#include "sim/nand_chip.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace kqhal::sim {
namespace {

std::atomic<long> process_overprograms{0};

bool all_erased(const uint8_t* p, size_t len) {
  return std::all_of(p, p + len, [](uint8_t b) { return b == 0xFF; });
}

void program_bits(uint8_t* cell, const uint8_t* written, size_t len) {
  for (size_t i = 0; i < len; ++i) cell[i] &= written[i];
}

}  // namespace

bool NandChip::Countdown::fire() {
  if (remaining == kAlways) return true;
  if (remaining <= 0) return false;
  --remaining;
  return true;
}

NandChip::NandChip(const NandGeometry& geometry)
    : geometry_(geometry),
      data_(size_t{geometry.page_count()} * geometry.page_size, 0xFF),
      spare_(size_t{geometry.page_count()} * geometry.spare_size, 0xFF),
      bad_(geometry.block_count, false),
      reserved_(geometry.block_count, false) {
  if (geometry.page_size == 0 || geometry.pages_per_block == 0 || geometry.block_count == 0) {
    throw std::invalid_argument("a NAND chip needs pages, blocks and a page size");
  }
}

long NandChip::overprograms_in_process() { return process_overprograms.load(); }

void NandChip::count_overprogram() {
  ++overprograms_;
  ++process_overprograms;
}

bool NandChip::power_cut_now() {
  if (power_cut_in_ <= 0) return false;
  if (--power_cut_in_ > 0) return false;
  powered_ = false;
  return true;
}

int NandChip::read(uint64_t address, uint8_t* out, size_t len, EccEvents& events) {
  if (!powered_) return EIO;
  if (address > geometry_.size() || len > geometry_.size() - address) return EINVAL;
  if (len == 0) return 0;
  memcpy(out, data_.data() + address, len);
  uint32_t first = static_cast<uint32_t>(address / geometry_.page_size);
  uint32_t last = static_cast<uint32_t>((address + len - 1) / geometry_.page_size);
  for (uint32_t page = first; page <= last; ++page) {
    if (uncorrectable_.count(page)) ++events.failed;
    if (auto it = corrected_bits_.find(page); it != corrected_bits_.end()) events.corrected += it->second;
  }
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

int NandChip::program(uint32_t page, const uint8_t* data, const uint8_t* spare, uint32_t spare_offset,
                      uint32_t spare_len) {
  if (!powered_) return EIO;
  if (page >= geometry_.page_count()) return EINVAL;
  if (!spare) spare_len = 0;
  if (spare_offset > geometry_.spare_size || spare_len > geometry_.spare_size - spare_offset) return EINVAL;
  ++programs_;
  uint8_t* cells = data_at(page);
  uint8_t* spare_cells = spare_at(page) + spare_offset;
  if ((data && !all_erased(cells, geometry_.page_size)) || !all_erased(spare_cells, spare_len)) {
    count_overprogram();
  }
  if (power_cut_now()) {
    if (data) program_bits(cells, data, geometry_.page_size / 2);
    else program_bits(spare_cells, spare, spare_len / 2);
    return EIO;
  }
  if (program_faults_[page / geometry_.pages_per_block].fire()) return EIO;
  if (data) program_bits(cells, data, geometry_.page_size);
  if (spare_len) program_bits(spare_cells, spare, spare_len);
  return 0;
}

int NandChip::erase(uint32_t block) {
  if (!powered_) return EIO;
  if (block >= geometry_.block_count) return EINVAL;
  ++erases_;
  if (bad_[block] || reserved_[block]) return EIO;
  uint32_t first_page = block * geometry_.pages_per_block;
  auto erase_pages = [&](uint32_t pages) {
    memset(data_at(first_page), 0xFF, size_t{pages} * geometry_.page_size);
    memset(spare_at(first_page), 0xFF, size_t{pages} * geometry_.spare_size);
  };
  if (power_cut_now()) {
    erase_pages(geometry_.pages_per_block / 2);
    return EIO;
  }
  if (erase_faults_[block].fire()) return EIO;
  erase_pages(geometry_.pages_per_block);
  return 0;
}

void NandChip::mark_bad(uint32_t block) { bad_.at(block) = true; }
bool NandChip::is_bad(uint32_t block) const { return bad_.at(block); }
void NandChip::reserve_for_bbt(uint32_t block) { reserved_.at(block) = true; }
bool NandChip::is_reserved(uint32_t block) const { return reserved_.at(block); }

void NandChip::fail_programs(uint32_t block, int times) { program_faults_[block].remaining = times; }
void NandChip::fail_erases(uint32_t block, int times) { erase_faults_[block].remaining = times; }

void NandChip::set_uncorrectable(uint32_t page, bool on) {
  if (on) uncorrectable_.insert(page);
  else uncorrectable_.erase(page);
}

void NandChip::set_corrected_bits(uint32_t page, uint32_t bits) {
  if (bits) corrected_bits_[page] = bits;
  else corrected_bits_.erase(page);
}

void NandChip::power_cut_after(long n) { power_cut_in_ = n > 0 ? n : 0; }

void NandChip::power_on() {
  powered_ = true;
  power_cut_in_ = 0;
}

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
  std::copy(data.begin(), data.end(), data_at(page));
  std::copy(spare.begin(), spare.end(), spare_at(page));
}

}  // namespace kqhal::sim
