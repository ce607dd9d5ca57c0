/*
 * Judges a stored table copy in two reads: the header alone first, then the whole copy into the
 * caller's buffer once the header has passed, so a foreign or outdated copy costs one short read.
 * The first check that fails decides the verdict.
 */
#include "badblock/stored_copy.h"

#include <string.h>

#include "badblock/callback_table.h"

namespace kqhal::bbm {

uint32_t StoredCopy::page_id() const {
  uint32_t id;
  memcpy(&id, head + 4, sizeof id);
  return id;
}

StoredCopy judge_copy(const RegionInfo& descriptor, uint16_t remap_count, uint32_t addr, uint32_t newer_than,
                      uint8_t* scratch, uint32_t total_len) {
  StoredCopy c{};
  memset(c.head, 0xFF, sizeof c.head);
  const auto verdict = [&c](CopyVerdict v) {
    c.verdict = v;
    return c;
  };
  c.got = CNandBbm_FlashReadData(descriptor.FlashId, addr, c.head, kHeaderLen, descriptor.PageSize);
  if (c.got < kHeaderLen) return verdict(CopyVerdict::kHeadUnreadable);
  if (c.head[0] != kMagic || c.head[3] != kTableVersion) return verdict(CopyVerdict::kNotATable);
  if (memcmp(c.head + 8, &descriptor, sizeof descriptor) != 0) return verdict(CopyVerdict::kForeign);
  if (head_check(c.head) != c.head[1]) return verdict(CopyVerdict::kHeadDamaged);
  // An equal id loses too: with newer_than 7, a copy numbered 7 stops here and 8 goes on.
  if (c.page_id() <= newer_than) return verdict(CopyVerdict::kNotNewer);
  // From here got counts the second read, while head keeps the bytes of the first.
  c.got = CNandBbm_FlashReadData(descriptor.FlashId, addr, scratch, total_len, descriptor.PageSize);
  if (c.got < total_len) return verdict(CopyVerdict::kBodyUnreadable);
  uint16_t spares;
  memcpy(&spares, c.head + 30, sizeof spares);
  // The spare count must be the region's too, or the entries would not fit
  // the table the caller holds.
  if (info_check(scratch, total_len) != scratch[2] || spares != remap_count) {
    return verdict(CopyVerdict::kBodyDamaged);
  }
  return verdict(CopyVerdict::kValid);
}

RegionInfo descriptor_of(const NandBbmInfo& info) {
  RegionInfo r;
  // Taken as raw bytes because judge_copy compares descriptors with memcmp.
  memcpy(&r, bytes_of(info) + 8, sizeof r);
  return r;
}

}  // namespace kqhal::bbm
