/*
 * Stores bytes in a map from chunk index to chunk, where a missing entry stands for a chunk full
 * of the blank byte. read, write and fill check their range and let for_each_piece cut it at chunk
 * boundaries. Reads look chunks up with find_chunk and allocate nothing, while writes and views go
 * through chunk, which allocates. Filling with the blank byte can give chunks back.
 */
#include "sim/media/memory_medium.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>

namespace kqhal::sim {

template <typename Fn>
void MemoryMedium::for_each_piece(uint64_t offset, uint64_t len, Fn&& fn) {
  // With 65536-byte chunks, 10 bytes at offset 65530 become 6 bytes at 65530 in chunk 0 with done
  // 0, then 4 bytes at 0 in chunk 1 with done 6.
  uint64_t done = 0;
  while (done < len) {
    const uint64_t at = offset + done;
    const size_t within = static_cast<size_t>(at % kChunkBytes);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(len - done, kChunkBytes - within));
    fn(at / kChunkBytes, within, n, done);
    done += n;
  }
}

uint8_t* MemoryMedium::chunk(uint64_t index) {
  auto& slot = chunks_[index];
  if (!slot) {
    slot = std::make_unique<uint8_t[]>(kChunkBytes);
    // make_unique has already zeroed the bytes, so only another blank byte needs setting.
    if (blank() != 0) memset(slot.get(), blank(), kChunkBytes);
  }
  return slot.get();
}

const uint8_t* MemoryMedium::find_chunk(uint64_t index) const {
  auto it = chunks_.find(index);
  return it == chunks_.end() ? nullptr : it->second.get();
}

int MemoryMedium::read(uint64_t offset, void* out, size_t len) const {
  if (!inside(offset, len)) return EINVAL;
  auto* dst = static_cast<uint8_t*>(out);
  for_each_piece(offset, len, [&](uint64_t index, size_t within, size_t n, uint64_t done) {
    const uint8_t* src = find_chunk(index);
    if (src) memcpy(dst + done, src + within, n);
    else memset(dst + done, blank(), n);
  });
  return 0;
}

int MemoryMedium::write(uint64_t offset, const void* in, size_t len) {
  if (!inside(offset, len)) return EINVAL;
  const auto* src = static_cast<const uint8_t*>(in);
  for_each_piece(offset, len, [&](uint64_t index, size_t within, size_t n, uint64_t done) {
    memcpy(chunk(index) + within, src + done, n);
  });
  return 0;
}

int MemoryMedium::fill(uint64_t offset, uint64_t len, uint8_t byte) {
  if (!inside(offset, len)) return EINVAL;
  for_each_piece(offset, len, [&](uint64_t index, size_t within, size_t n, uint64_t) {
    // A whole chunk going back to blank needs no memory.
    if (byte == blank() && n == kChunkBytes) {
      chunks_.erase(index);
      return;
    }
    // Part of a chunk that was never allocated is blank already, and allocating it would only cost
    // memory.
    if (byte == blank() && !find_chunk(index)) return;
    memset(chunk(index) + within, byte, n);
  });
  return 0;
}

int MemoryMedium::assign(const Medium& source) {
  const MemoryMedium* memory = source.as_memory();
  if (!memory) return Medium::assign(source);
  if (source.size() != size() || source.blank() != blank()) throw std::invalid_argument("media of different kinds");
  // Must come before the clear, which would otherwise empty the source as well.
  if (memory == this) return 0;
  chunks_.clear();
  for (const auto& [index, bytes] : memory->chunks_) {
    auto copy = std::make_unique<uint8_t[]>(kChunkBytes);
    memcpy(copy.get(), bytes.get(), kChunkBytes);
    chunks_.emplace(index, std::move(copy));
  }
  return 0;
}

std::span<uint8_t> MemoryMedium::view(uint64_t offset, size_t len) {
  const size_t within = static_cast<size_t>(offset % kChunkBytes);
  if (!inside(offset, len) || within + len > kChunkBytes) {
    throw std::out_of_range("a medium view lies inside one chunk of the medium");
  }
  // The span points into the chunk itself, so it is valid only until a blank fill of the whole
  // chunk or an assign frees that chunk.
  return {chunk(offset / kChunkBytes) + within, len};
}

}  // namespace kqhal::sim
