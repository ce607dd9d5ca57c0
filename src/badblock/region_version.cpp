// The version of the newest valid table stored for a geometry, read
// straight from the flash without registering the region (the callbacks
// must be registered). The tests are those of registration, except that
// only FlashId, BegAddr, Len and BlockSize must match the given geometry
// (PageSize and RegionVer are not compared).
#include <string.h>

#include "badblock/callback_table.h"
#include "badblock/region_geometry.h"
#include "core/bbm_log.h"
#include "nandbbm.h"

using namespace kqhal::bbm;

namespace {

constexpr int kNoVersion = 255;

struct Query {
  int id;
  uint32_t beg_addr, len, block_size, page_size;
};

// Copy k's RegionVer when it passes every test and beats `best_page_id`
// (raised to its PageId then); -1 otherwise.
int copy_version(const char* func, const Query& q, uint32_t addr, uint32_t& best_page_id, uint8_t* scratch,
                 uint32_t total_len) {
  NandBbmInfo head;
  uint32_t got = CNandBbm_FlashReadData(q.id, addr, &head, kHeaderLen, q.page_size);
  if (got < kHeaderLen) {
    KQHAL_BBM_LOG_AS(func, "NandBbmErr:GetFlashRegionVer,Read Error,Addr=0x%x,Ret=%d", addr, static_cast<int>(got));
    return -1;
  }
  if (head.Magic != kMagic || head.Ver != kTableVersion) return -1;
  if (head.FlashId != static_cast<uint8_t>(q.id) || head.BegAddr != q.beg_addr || head.Len != q.len ||
      head.BlockSize != q.block_size) {
    KQHAL_BBM_LOG_AS(func, "NandBbmErr:GetFlashRegionVer,Cmp Error,%x-%x-%x-%x|%x-%x-%x-%x-%x", q.id, q.beg_addr,
                     q.len, q.block_size, head.FlashId, head.BegAddr, head.Len, head.BlockSize, head.RegionVer);
    return -1;
  }
  KQHAL_BBM_LOG_AS(func, "NandBbm:Init,Cmp,Addr=0x%x,Ver=%d", addr, head.RegionVer);
  if (head_check(bytes_of(head)) != head.HeadCheck) {
    KQHAL_BBM_LOG_AS(func, "NandBbmErr:GetFlashRegionVer,Check Error,Addr=0x%x,Check=0x%x", addr, head.HeadCheck);
    return -1;
  }
  if (head.PageId <= best_page_id) return -1;
  got = CNandBbm_FlashReadData(q.id, addr, scratch, total_len, q.page_size);
  if (got < total_len) {
    KQHAL_BBM_LOG_AS(func, "NandBbmErr:Init,Read Error,Addr=0x%x,Ret=%d", addr, static_cast<int>(got));
    return -1;
  }
  if (info_check(scratch, total_len) != scratch[2]) {
    KQHAL_BBM_LOG_AS(func, "NandBbmErr:Init,Check Error,Addr=0x%x,Check=0x%x", addr, head.HeadCheck);
    return -1;
  }
  best_page_id = head.PageId;
  return head.RegionVer;
}

}  // namespace

// RegionVer of the newest valid table stored for this geometry. Result: 255
// when there is none, for a length of 0 or a geometry no region can have
// (logged), or when the scratch buffer cannot be allocated (logged).
extern "C" int TNandBbm_GetFlashRegionVer(int id, uint32_t beg_addr, uint32_t len, uint32_t block_size,
                                          uint32_t page_size) {
  // Beyond a zero length, a geometry the layout cannot be computed for (a
  // zero block size would divide by zero) is refused with the same message.
  if (len == 0 || !geometry_valid(beg_addr, len, block_size, page_size)) {
    KQHAL_BBM_LOG("Invaild Param,BegAddr=0x%x,Len=0x%x,BlockSize=0x%x", beg_addr, len, block_size);
    return kNoVersion;
  }
  const RegionLayout layout = layout_of(beg_addr, len, block_size);
  BbmBuffer scratch(layout.total_len);
  if (!scratch) {
    KQHAL_BBM_LOG("malloc error,size=%d", static_cast<int>(layout.total_len));
    return kNoVersion;
  }
  const Query q{id, beg_addr, len, block_size, page_size};
  uint32_t best_page_id = 0;
  int result = kNoVersion;
  for (uint32_t k = 0; k < kCopies; ++k) {
    int version = copy_version(__func__, q, TNandBbm_GetSaveRegionBegAddrEx(beg_addr, len, block_size) + k * block_size,
                               best_page_id, scratch.get(), layout.total_len);
    if (version >= 0) result = version;
  }
  return result;
}
