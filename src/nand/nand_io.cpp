// The data calls of NAND handles: arguments checked without the lock (a
// handle that is not open is refused as a null one, see open_handles.h),
// then one flash operation under the handle's lock, through the MTD layer
// for a plain handle and through the bad-block manager for a managed one.
#include "core/unit_log.h"
#include "kqhal_nand.h"
#include "nand/nand_handle.h"
#include "nand/nand_log.h"
#include "nand/open_handles.h"
#include "nandbbm.h"

using kqhal::core::ptr32;
using kqhal::nand::flash_id;
using kqhal::nand::HandleLock;
using kqhal::nand::is_open;

extern "C" {

uint32_t kqhal_NandRead(NandHandle* h, uint32_t offset, void* buf, uint32_t len) {
  if (!is_open(h) || !buf || len == 0) {
    NAND_ERR("NandRead:Invaild Param,Hdl=0x%x,Offset=0x%x,Buf=0x%x,Len=0x%x", ptr32(h), offset, ptr32(buf), len);
    return 0;
  }
  HandleLock lock(h);
  return h->UseBbm ? nandbbm_FlashReadData(flash_id(h), offset, buf, len) : Mtd_Read(h->MtdId, offset, buf, len);
}

uint32_t kqhal_NandReadSpare(NandHandle* h, uint32_t offset, void* buf, uint32_t len) {
  if (!is_open(h) || !buf || len == 0) {
    NAND_ERR("NandReadSpare:Invaild Param,Hdl=0x%x,Offset=0x%x,Buf=0x%x,Len=0x%x", ptr32(h), offset, ptr32(buf),
             len);
    return 0;
  }
  HandleLock lock(h);
  return h->UseBbm ? nandbbm_ReadSpareData(flash_id(h), offset, buf, len)
                   : Mtd_ReadSpare(h->MtdId, offset, buf, len);
}

int kqhal_NandErase(NandHandle* h, uint32_t offset, uint32_t len) {
  if (!is_open(h) || len == 0) {
    NAND_ERR("NandErase:Invaild Param,Hdl=0x%x,Offset=0x%x,Len=0x%x", ptr32(h), offset, len);
    return 0;
  }
  HandleLock lock(h);
  const int done = h->UseBbm ? nandbbm_FlashEraseRegion(flash_id(h), offset, len) : Mtd_Erase(h->MtdId, offset, len);
  return done ? 1 : 0;
}

uint32_t kqhal_NandWrite(NandHandle* h, uint32_t offset, const void* data, uint32_t len) {
  if (!is_open(h) || !data || len == 0) {
    NAND_ERR("NandWrite:Invaild Param,Hdl=0x%x,Offset=0x%x,Data=0x%x,Len=0x%x", ptr32(h), offset, ptr32(data), len);
    return 0;
  }
  HandleLock lock(h);
  return h->UseBbm ? nandbbm_FlashWriteData(flash_id(h), offset, data, len)
                   : Mtd_Write(h->MtdId, offset, data, len);
}

int kqhal_NandWriteWithSpare(NandHandle* h, uint32_t offset, const void* data, uint32_t data_len, const void* spare,
                             uint32_t spare_len) {
  // The lengths are added as the board's 32-bit words add them.
  if (!is_open(h) || (!data && !spare) || static_cast<uint32_t>(data_len + spare_len) == 0) {
    NAND_ERR("NandWriteWithSpare:Invaild Param,Hdl=0x%x,Offset=0x%x,Data=0x%x-0x%x,Len=0x%x-0x%x", ptr32(h), offset,
             ptr32(data), ptr32(spare), data_len, spare_len);
    return 0;
  }
  HandleLock lock(h);
  const int done = h->UseBbm ? nandbbm_WriteDataWithSpare(flash_id(h), offset, data, data_len, spare, spare_len)
                             : Mtd_WiteWithSpare(h->MtdId, offset, data, data_len, spare, spare_len);
  return done ? 1 : 0;
}

}  // extern "C"
