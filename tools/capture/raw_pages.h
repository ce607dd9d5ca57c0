// NAND pages read raw through /dev/mtdN: data and spare bytes as the cells
// hold them, nothing corrected by the ECC and nothing counted in the
// kernel's ECC statistics, so a bit flip is kept for whoever reads the copy.
//
// Kernels since 5.18 do it in one request, MEMREAD with MTD_OPS_RAW. The
// board's 3.0 kernel and every kernel before 5.18 lack MEMREAD (ENOTTY);
// there the descriptor is put in raw mode (MTDFILEMODE MTD_FILE_MODE_RAW,
// which they all have), the data read with pread, the spare bytes with
// MEMREADOOB, and the descriptor put back in normal mode. The capture of a
// board and the vm tier's tests read flash this way.
#pragma once

#include <stdint.h>

#include <span>

#include "sim/kernel/boundary.h"

namespace kqhal::tools {

class RawPageReader {
 public:
  // Reads through `fd`, an open /dev/mtdN of this page and spare size,
  // with the requests going to `kernel` (the kernel in force unless given).
  RawPageReader(int fd, uint32_t page_size, uint32_t spare_size, os::Kernel& kernel = os::kernel())
      : kernel_(kernel), fd_(fd), page_size_(page_size), spare_size_(spare_size) {}

  // Reads the whole pages from `at` (page-aligned): their data into `data`
  // and their spare bytes into `spare` (a page's worth of each for every
  // page, spare.size() == data.size() / page size * spare size). Returns 0,
  // or the errno of the request that failed.
  int read(uint64_t at, std::span<uint8_t> data, std::span<uint8_t> spare);
  // Whether the kernel answered MEMREAD (until the first read: assumed).
  bool memread() const { return memread_; }

 private:
  // read() where MEMREAD is missing: the descriptor in raw mode for a
  // pread of the data and MEMREADOOB of the spare bytes, then in normal
  // mode again (also after a failure). 0, or the errno that failed first.
  int read_in_raw_mode(uint64_t at, std::span<uint8_t> data, std::span<uint8_t> spare);

  os::Kernel& kernel_;
  int fd_;
  uint32_t page_size_, spare_size_;
  bool memread_ = true;
};

}  // namespace kqhal::tools
