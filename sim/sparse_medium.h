// The bytes of a simulated disk, kept sparsely: fixed-size chunks are
// allocated on first write, and bytes never written read as zero. A disk of
// several TiB therefore costs memory only for what a test touched, on 32-bit
// hosts as on 64-bit ones.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <span>

namespace kqhal::sim {

class SparseMedium {
 public:
  // Chunks are this large; a power of two, so a sector of any power-of-two
  // size up to it never straddles two chunks.
  static constexpr size_t kChunkBytes = 64 * 1024;

  explicit SparseMedium(uint64_t size_bytes) : size_(size_bytes) {}

  uint64_t size() const { return size_; }
  // Copies [offset, offset + len) into `out`; the range must lie inside.
  void read(uint64_t offset, void* out, size_t len) const;
  // Copies `len` bytes of `in` to `offset`; the range must lie inside.
  void write(uint64_t offset, const void* in, size_t len);
  // Writable view of [offset, offset + len), which must lie inside one
  // chunk; allocates that chunk.
  std::span<uint8_t> view(uint64_t offset, size_t len);
  // One byte, zero when never written.
  uint8_t at(uint64_t offset) const;
  // Chunks allocated so far.
  size_t chunks() const { return chunks_.size(); }
  // Calls fn(offset, bytes) for every allocated chunk in address order
  // (the last one cut at the medium's end): what a saved image must hold.
  template <typename Fn>
  void for_each_chunk(Fn&& fn) const {
    for (const auto& [index, bytes] : chunks_) {
      uint64_t offset = index * kChunkBytes;
      uint64_t len = size_ - offset < kChunkBytes ? size_ - offset : kChunkBytes;
      fn(offset, std::span<const uint8_t>(bytes.get(), static_cast<size_t>(len)));
    }
  }

 private:
  uint8_t* chunk(uint64_t index);  // allocates, zero-filled
  const uint8_t* find_chunk(uint64_t index) const;

  uint64_t size_;
  std::map<uint64_t, std::unique_ptr<uint8_t[]>> chunks_;
};

}  // namespace kqhal::sim
