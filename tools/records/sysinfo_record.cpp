#include "tools/records/sysinfo_record.h"

#include "tools/nand/nand_partition.h"

namespace kqhal::tools {

bool read_current_record(SysInfoHeader& header, SysInfoParam& param) {
  NandPartition p("sys.info", false);
  return kqhal_ReadSysInfo(p.handle(), &header, &param) == 1;
}

}  // namespace kqhal::tools
