/*
 * Copies NAND pages and their spare bytes by one of two ioctl routes. While memread_ is true, a
 * read tries the single request first; the first ENOTTY clears the flag for the life of the
 * reader, and that same read and the later ones go through read_in_raw_mode(). Another errno is
 * returned at once, without trying the second route.
 */
#include "tools/capture/raw_pages.h"

#include <errno.h>
#include <sys/ioctl.h>

#include <mtd/mtd-abi.h>

#include <algorithm>

namespace kqhal::tools {
namespace {

constexpr uint32_t kOobRequestMax = 4096;  // mtdchar's limit for one MEMREADOOB

}  // namespace

int RawPageReader::read(uint64_t at, std::span<uint8_t> data, std::span<uint8_t> spare) {
  if (memread_) {
    mtd_read_req request{};
    request.start = at;
    request.len = data.size();
    request.ooblen = spare.size();
    request.usr_data = reinterpret_cast<uintptr_t>(data.data());
    request.usr_oob = reinterpret_cast<uintptr_t>(spare.data());
    request.mode = MTD_OPS_RAW;
    if (kernel_.ioctl(fd_, MEMREAD, &request) == 0) return 0;
    if (errno != ENOTTY) return errno;
    memread_ = false;  // a kernel before 5.18
  }
  return read_in_raw_mode(at, data, spare);
}

int RawPageReader::read_in_raw_mode(uint64_t at, std::span<uint8_t> data, std::span<uint8_t> spare) {
  // MTDFILEMODE takes the mode itself as its argument.
  if (kernel_.ioctl(fd_, MTDFILEMODE, reinterpret_cast<void*>(uintptr_t{MTD_FILE_MODE_RAW})) != 0) return errno;
  int err = 0;
  const ssize_t n = kernel_.pread(fd_, data.data(), data.size(), static_cast<off64_t>(at));
  // A short read sets no errno, so it is reported as EIO.
  if (n != static_cast<ssize_t>(data.size())) err = n < 0 ? errno : EIO;
  // With 64 spare bytes a page, 4096 / 64 gives 64 pages a request, so 200 pages go as 64, 64, 64
  // and 8. The minimum of 1 keeps the loop advancing when a page's spare area exceeds the limit.
  // spare_size_ must not be zero.
  const uint32_t pages_per_request = std::max<uint32_t>(1, kOobRequestMax / spare_size_);
  const uint32_t pages = static_cast<uint32_t>(spare.size() / spare_size_);
  for (uint32_t page = 0; err == 0 && page < pages; page += pages_per_request) {
    const uint32_t count = std::min(pages_per_request, pages - page);
    mtd_oob_buf request{static_cast<uint32_t>(at + uint64_t{page} * page_size_), count * spare_size_,
                        spare.data() + size_t{page} * spare_size_};
    if (kernel_.ioctl(fd_, MEMREADOOB, &request) != 0) err = errno;
  }
  // Back in normal mode, whatever happened: the descriptor may serve other
  // reads.
  if (kernel_.ioctl(fd_, MTDFILEMODE, reinterpret_cast<void*>(uintptr_t{MTD_FILE_MODE_NORMAL})) != 0 && !err) {
    err = errno;
  }
  return err;
}

}  // namespace kqhal::tools
