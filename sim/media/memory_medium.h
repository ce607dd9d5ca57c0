// A medium kept in memory, sparsely: fixed-size chunks are allocated on
// first write, and bytes never written read as the blank byte. A disk of
// several TiB, or a large NAND chip, therefore costs memory only for what a
// test touched, on 32-bit hosts as on 64-bit ones. It belongs to one
// process, so its range locks hold nothing (sim/media/medium.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <span>

#include "sim/media/medium.h"

namespace kqhal::sim {

class MemoryMedium : public Medium {
 public:
  // Chunks are this large; a power of two, so a sector of any power-of-two
  // size up to it never straddles two chunks.
  static constexpr size_t kChunkBytes = 64 * 1024;

  explicit MemoryMedium(uint64_t size_bytes, uint8_t blank = 0) : Medium(size_bytes, blank) {}

  int read(uint64_t offset, void* out, size_t len) const override;
  int write(uint64_t offset, const void* in, size_t len) override;
  int fill(uint64_t offset, uint64_t len, uint8_t byte) override;
  RangeLock lock(uint64_t, uint64_t, bool) override { return {}; }
  uint64_t stored_bytes() const override { return uint64_t{chunks_.size()} * kChunkBytes; }
  // Writable view of [offset, offset + len), which must lie inside one
  // chunk; allocates that chunk. Throws std::out_of_range otherwise.
  std::span<uint8_t> view(uint64_t offset, size_t len) override;
  // Chunks allocated so far.
  size_t chunks() const { return chunks_.size(); }

  int assign(const Medium& source) override;
  const MemoryMedium* as_memory() const override { return this; }

 private:
  uint8_t* chunk(uint64_t index);  // allocates, filled with the blank byte
  const uint8_t* find_chunk(uint64_t index) const;
  // Calls fn(chunk index, offset inside it, piece length, bytes done) for
  // each piece of [offset, offset + len) cut at chunk boundaries.
  template <typename Fn>
  static void for_each_piece(uint64_t offset, uint64_t len, Fn&& fn);

  std::map<uint64_t, std::unique_ptr<uint8_t[]>> chunks_;
};

}  // namespace kqhal::sim
