/*
 * Maps byte offsets onto 64 KiB chunks held in an ordered map. Writes and views create the chunks
 * they touch, while reads only look chunks up, so reading untouched space costs no memory.
 */
#include "sim/sparse_medium.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

namespace kqhal::sim {

uint8_t* SparseMedium::chunk(uint64_t index) {
  // For a new index, operator[] inserts a null pointer, which the next line fills.
  auto& slot = chunks_[index];
  if (!slot) slot = std::make_unique<uint8_t[]>(kChunkBytes);  // value-initialised: zeros
  return slot.get();
}

const uint8_t* SparseMedium::find_chunk(uint64_t index) const {
  auto it = chunks_.find(index);
  return it == chunks_.end() ? nullptr : it->second.get();
}

void SparseMedium::read(uint64_t offset, void* out, size_t len) const {
  auto* dst = static_cast<uint8_t*>(out);
  while (len > 0) {
    const uint64_t index = offset / kChunkBytes;
    const size_t within = static_cast<size_t>(offset % kChunkBytes);
    // Stops at the chunk boundary: 100 bytes at offset 65500 become 36 from chunk 0, then 64 from
    // the start of chunk 1.
    const size_t n = std::min(len, kChunkBytes - within);
    const uint8_t* src = find_chunk(index);
    if (src) memcpy(dst, src + within, n);
    else memset(dst, 0, n);
    dst += n;
    offset += n;
    len -= n;
  }
}

void SparseMedium::write(uint64_t offset, const void* in, size_t len) {
  const auto* src = static_cast<const uint8_t*>(in);
  while (len > 0) {
    const uint64_t index = offset / kChunkBytes;
    const size_t within = static_cast<size_t>(offset % kChunkBytes);
    const size_t n = std::min(len, kChunkBytes - within);
    memcpy(chunk(index) + within, src, n);
    src += n;
    offset += n;
    len -= n;
  }
}

std::span<uint8_t> SparseMedium::view(uint64_t offset, size_t len) {
  // Neighbouring chunks are separate allocations, so one span cannot run across their boundary.
  const size_t within = static_cast<size_t>(offset % kChunkBytes);
  if (offset + len > size_ || within + len > kChunkBytes) {
    throw std::out_of_range("a medium view lies inside one chunk of the medium");
  }
  return {chunk(offset / kChunkBytes) + within, len};
}

uint8_t SparseMedium::at(uint64_t offset) const {
  uint8_t b = 0;
  read(offset, &b, 1);
  return b;
}

}  // namespace kqhal::sim
