// Pages of an MTD partition read and written without ECC, as nanddump -n
// and nandwrite -n do: the data as the cells hold it (nothing corrected,
// nothing counted in the ECC statistics), and, when asked, the whole spare
// area as it lies. The library has no such calls, so these go to the
// kernel through the same boundary as the library's: MEMREAD or MEMWRITE
// with MTD_OPS_RAW where the kernel has them (Linux 3.2 on), else the
// descriptor's raw file mode (MTDFILEMODE, MTD_FILE_MODE_RAW) with a plain
// read or write of the page and MEMREADOOB or MEMWRITEOOB for its spare
// bytes, as the MTD utilities fall back on older kernels.
#pragma once

#include <stdint.h>

#include <string>

#include "sim/kernel/boundary.h"
#include "tools/nand/nand_partition.h"

namespace kqhal::tools {

class RawPages {
 public:
  // Opens the partition's node for raw reads, or for raw reads and
  // writes. Throws ToolError naming the node.
  RawPages(const NandPartition& p, bool writable);

  // Reads the page at `offset` (page-aligned) into `data` (a page) and,
  // when `spare` is not null, its spare bytes. 0, or the errno of the
  // request that failed.
  int read(uint32_t offset, uint8_t* data, uint8_t* spare);
  // Programs the page at `offset` with `data` and, when `spare` is not
  // null, its spare bytes as given (the marker and ECC bytes included).
  // 0, or the errno of the request that failed.
  int write(uint32_t offset, const uint8_t* data, const uint8_t* spare);

 private:
  // Puts the descriptor into raw file mode, once: false when the kernel
  // refuses it.
  bool raw_file_mode();

  std::string node_;
  uint32_t page_size_, spare_size_;
  os::UniqueFd fd_;
  bool requests_ = true;  // MEMREAD/MEMWRITE take MTD_OPS_RAW, until the kernel shows they do not
  bool file_mode_ = false;
};

}  // namespace kqhal::tools
