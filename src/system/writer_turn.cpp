/*
 * Takes the turn by locking the device numbered handle->MtdId; a failed lock leaves fd_ invalid
 * and logs errno's text at once.
 */
#include "system/writer_turn.h"

#include <errno.h>
#include <string.h>

#include "mtd/device_lock.h"
#include "nand/nand_handle.h"
#include "system/system_log.h"

namespace kqhal::sysinfo {

WriterTurn::WriterTurn(const NandHandle* handle, const char* func)
    : fd_(mtd::lock_device(handle->MtdId, mtd::LockWait::kTurn)) {
  if (!fd_.valid()) SYS_ERR_FOR(func, "SysInfo Lock Err,Node=/dev/mtd%d: %s", handle->MtdId, strerror(errno));
}

}  // namespace kqhal::sysinfo
