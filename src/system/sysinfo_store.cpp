// The "sys.info" record store.
//
// Layout: the partition is cut into slots, one at the start of each erase
// block; each slot holds a copy of the 1332-byte record (kqhal_system.h).
// A copy is valid when 1332 bytes read back, its Tag and Len are right and
// its Crc matches bytes 8-1331. The valid copy with the highest Index is
// current; among equal indexes the lowest slot wins; Index 0 never wins.
//
// A write builds the next record (Index + 1) in memory and then, slot by
// slot, erases the block and programs the copy: first, in ascending order,
// the slots that do not hold the current record, then those that do. Power
// lost during a write leaves new copies in the slots written before the
// cut, at most one erased or torn slot, and the current record in the rest:
// a torn copy fails the CRC, so the next read finds the new record when one
// copy of it was completed and the current one otherwise, never a mix and
// never none (a partition of one block has no second copy to fall back on).
// Writing the holders last matters after an earlier cut: the record read
// then may live in the first slots only, and erasing those first would let
// a second cut bring back the record from before the first.
//
// Index wrap: after 0xFFFFFFFF the sequence starts again at 1 instead of
// wrapping to 0, which no reader would ever choose. During that one write,
// surviving old copies (0xFFFFFFFF) outrank the new ones (1), so a cut
// still leaves the old record readable; once the write completes, every
// slot holds index 1 and the sequence climbs again.
//
// Writers take turns, in this process and across processes: a write holds
// the writers' turn (system/writer_turn.h) from its read of the current
// record to its last slot, and a typed setter holds it from its own read
// on, so a change made by one writer is the base of the next one's and is
// never lost to it. Two writes that erased and programmed one slot at the
// same time would also program its page twice and tear both copies.
//
// Every copy of a record the store holds in memory (each copy read while
// looking for the current one, the current one, the record a write builds)
// is cleared before its scope ends: the payload holds passwords.
#include <string.h>

#include "core/secret.h"
#include "kqhal_system.h"
#include "system/crc32.h"
#include "system/sysinfo_session.h"
#include "system/system_log.h"

// The read's messages name the exported read, whichever call reads, and
// the write's the exported write.
#define READ_ERR(...) SYS_ERR_FOR("kqhal_ReadSysInfo", __VA_ARGS__)
#define READ_INFO(...) SYS_INFO_FOR("kqhal_ReadSysInfo", __VA_ARGS__)
#define WRITE_ERR(...) SYS_ERR_FOR("kqhal_WriteSysInfo", __VA_ARGS__)
#define WRITE_INFO(...) SYS_INFO_FOR("kqhal_WriteSysInfo", __VA_ARGS__)

namespace kqhal::sysinfo {
namespace {

constexpr size_t kCrcFrom = 8;  // the checksum covers everything after Crc

uint32_t record_crc(const SysInfoRecord& r) {
  return crc32(reinterpret_cast<const uint8_t*>(&r) + kCrcFrom, sizeof r - kCrcFrom);
}

bool is_valid(const SysInfoRecord& r) {
  return r.Header.Tag == SYSINFO_TAG && r.Header.Len == SYSINFO_RECORD_LEN && r.Header.Crc == record_crc(r);
}

uint32_t next_index(uint32_t index) { return index == 0xFFFFFFFFu ? 1 : index + 1; }

// The slots of a partition: one at the start of each whole erase block.
uint32_t slot_count(const NandInfo& info) { return info.BlockSize ? info.Size / info.BlockSize : 0; }
uint32_t slot_offset(const NandInfo& info, uint32_t k) { return info.StartAddr + k * info.BlockSize; }

// Slots tracked by number in a write's order; any further slot counts as
// holding the current record, so it is written with the holders, last.
constexpr uint32_t kTrackedSlots = 64;

// Finds the current record of the partition `info` describes: `best` gets
// it (Index 0 when there is none) and bit k of *holders is set for each
// slot k below kTrackedSlots that holds a valid copy of it.
void find_current(NandHandle* handle, const NandInfo& info, SysInfoRecord& best, uint64_t* holders) {
  SysInfoRecord copy;
  const core::ClearedAtScopeEnd<SysInfoRecord> cleared(copy);
  *holders = 0;
  for (uint32_t k = 0; k < slot_count(info); ++k) {
    const uint32_t offset = slot_offset(info, k);
    if (kqhal_NandRead(handle, offset, &copy, sizeof copy) != sizeof copy) {
      READ_ERR("Flash Read Err,Offset=0x%x", offset);
      continue;
    }
    if (!is_valid(copy)) continue;
    READ_INFO("Read Vaild SysInfo,Offset=0x%x,Tag=0x%x,Ver=%d,Index=%d,Len=%d", offset, copy.Header.Tag,
             static_cast<int>(copy.Header.Ver), static_cast<int>(copy.Header.Index),
             static_cast<int>(copy.Header.Len));
    const uint64_t bit = k < kTrackedSlots ? uint64_t{1} << k : 0;
    if (copy.Header.Index > best.Header.Index) {
      best = copy;
      *holders = bit;
    } else if (copy.Header.Index == best.Header.Index) {
      *holders |= bit;
    }
  }
}

// Whether slot k is written in pass `pass`: 0 for the slots that do not
// hold the current record, 1 for those that do.
bool in_pass(uint32_t k, uint64_t holders, int pass) {
  const bool holder = k >= kTrackedSlots || ((holders >> k) & 1) != 0;
  return holder == (pass == 1);
}

// kqhal_ReadSysInfo, also giving the slots that hold the record found (see
// find_current).
int read_current(NandHandle* handle, SysInfoHeader* header, SysInfoParam* param, uint64_t* holders) {
  NandInfo info{};
  if (!kqhal_NandGetInfo(handle, &info)) {
    READ_ERR("NandGetInfo Err ");
    return 0;
  }
  if (header) memset(header, 0, sizeof *header);
  if (param) memset(param, 0, sizeof *param);
  SysInfoRecord best{};
  const core::ClearedAtScopeEnd<SysInfoRecord> cleared(best);
  find_current(handle, info, best, holders);
  if (best.Header.Index == 0) {
    READ_INFO("NO Vaild Sys Info Param");
    return 0;
  }
  if (header) *header = best.Header;
  if (param) *param = best.Param;
  return 1;
}

}  // namespace
}  // namespace kqhal::sysinfo

using namespace kqhal::sysinfo;

extern "C" int kqhal_ReadSysInfo(NandHandle* handle, SysInfoHeader* header, SysInfoParam* param) {
  uint64_t holders = 0;
  return read_current(handle, header, param, &holders);
}

namespace kqhal::sysinfo {

int write_in_turn(NandHandle* handle, const SysInfoParam* param) {
  NandInfo info{};
  if (!kqhal_NandGetInfo(handle, &info)) {
    WRITE_ERR("NandGetInfo Err ");
    return 0;
  }
  SysInfoRecord record{};
  const kqhal::core::ClearedAtScopeEnd<SysInfoRecord> cleared(record);
  uint64_t holders = 0;
  if (!read_current(handle, &record.Header, &record.Param, &holders)) {
    record.Header.Tag = SYSINFO_TAG;
    record.Header.Ver = 1;
  }
  record.Header.Index = next_index(record.Header.Index);
  record.Header.Len = SYSINFO_RECORD_LEN;
  if (memcmp(param, &record.Param, sizeof record.Param) == 0) {
    WRITE_INFO("No Need to Write ");
    return 1;
  }
  record.Param = *param;
  record.Header.Crc = record_crc(record);
  WRITE_INFO("Write SysInfo,Tag=0x%x,Ver=%d,Index=%d,Len=%d", record.Header.Tag, static_cast<int>(record.Header.Ver),
             static_cast<int>(record.Header.Index), static_cast<int>(record.Header.Len));
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t k = 0; k < slot_count(info); ++k) {
      if (!in_pass(k, holders, pass)) continue;
      const uint32_t offset = slot_offset(info, k);
      // A cut after this erase leaves this slot empty and every other slot
      // whole: those written before it hold the new record, the rest the
      // current one.
      if (!kqhal_NandErase(handle, offset, info.BlockSize)) {
        WRITE_ERR("Flash EraseRegion Err,Offset=0x%x", offset);
        continue;
      }
      if (kqhal_NandWrite(handle, offset, &record, sizeof record) == sizeof record) {
        WRITE_INFO("Flash Write Done,Offset=0x%x", offset);
      } else {
        WRITE_ERR("Flash Write Err,Offset=0x%x", offset);
      }
    }
  }
  return 1;
}

}  // namespace kqhal::sysinfo

extern "C" int kqhal_WriteSysInfo(NandHandle* handle, const SysInfoParam* param) {
  if (!param) {
    SYS_ERR("Invalid parameter");
    return 0;
  }
  // The handle is checked before its partition's device is locked.
  NandInfo info{};
  if (!kqhal_NandGetInfo(handle, &info)) {
    SYS_ERR("NandGetInfo Err ");
    return 0;
  }
  const WriterTurn turn(handle, __func__);
  if (!turn.held()) return 0;
  return write_in_turn(handle, param);
}
