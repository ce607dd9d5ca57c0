#include "tools/records/sysinfo_record.h"

#include "tools/nand/nand_partition.h"

namespace kqhal::tools {

bool read_current_record(SysInfoHeader& header, SysInfoParam& param) {
  NandPartition p("sys.info", false);
  return kqhal_ReadSysInfo(p.handle(), &header, &param) == 1;
}

std::optional<uint32_t> raw_start() {
  NandHandle* raw = kqhal_NandOpen("raw", 0);
  if (!raw) return std::nullopt;
  uint32_t start = 0;
  const bool known = kqhal_NandGetAbsOffset(raw, &start) == 1;
  kqhal_NandClose(&raw);
  return known ? std::optional(start) : std::nullopt;
}

}  // namespace kqhal::tools
