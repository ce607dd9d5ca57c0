#include "block/sector_engine.h"

#include <errno.h>
#include <string.h>

#include "block/block_handle.h"
#include "block/direct_io.h"
#include "block/live_handles.h"
#include "block/transfer_stats.h"
#include "core/cmd.h"
#include "core/log.h"
#include "os/kernel.h"

extern "C" {
// Shared by all handles of the process, so writes to different devices advance the same count.
int io_drop_cache_cnts = 0;
kqHalDebugTime kqhaldebug_time = {0, 0};
int timenow = 0;
int now = 0;
}

namespace kqhal::block {

using namespace kqhal::core;

// Recognised by its address, not its text: another array that spells "erase" is treated as an
// ordinary data pointer.
const char kEraseMarker[] = "erase";

namespace {

constexpr char kBufferNeeded[] =
    "Block Buffer is needed. \n"
    "      Usage: 1. Try \"kqHalSDmmcDualBufferAlloc()\" first.\n"
    "             2. Check if the block size is correct.\n"
    "             3. Check if device have enough free RAM space.\n";

bool device_ready(const hDevSdmmc* h, int size) {
  // A nonzero hSectorSize is required here because the request is later divided by it to count
  // sectors.
  return size > 0 && h->hSectorNum != 0 && h->hTotalSize != 0 && h->hSectorSize != 0;
}

bool has_buffer(const hDevSdmmc* h) { return h->bufA || h->bufB; }

// Buffer A counts only when it exists; buffer B is compared as it stands, so
// a null data pointer on a handle without buffer B is taken as buffer B and
// then refused for its size (buffer B holds 0 bytes).
bool is_buffer_a(const hDevSdmmc* h, const void* data) { return h->bufA && data == h->bufA; }
bool is_buffer_b(const hDevSdmmc* h, const void* data) { return data == h->bufB; }

int32_t buffer_size_of(const hDevSdmmc* h, const void* data) {
  // Any pointer other than buffer A yields buffer B's size, so the result means something only
  // once the pointer is known to be one of the two.
  return is_buffer_a(h, data) ? h->bufASize : h->bufBSize;
}

bool flush_buffer_cache(const hDevSdmmc* h) {
  // False can come only from the ioctl, which is why the callers may report errno after it.
  return h->noFlush != 0 || os::kernel().ioctl(h->hDualFd[0], kFlushRequest, nullptr) == 0;
}

uint64_t byte_position(const hDevSdmmc* h, uint32_t sector) {
  // The widening comes before the multiplication: sector 8388608 of 512 bytes starts at
  // 4294967296, which would wrap to 0 in 32 bits.
  return static_cast<uint64_t>(sector) * h->hSectorSize;
}

unsigned long secs(const timespec& ts) { return static_cast<unsigned long>(ts.tv_sec); }
unsigned long millis(const timespec& ts) { return static_cast<unsigned long>(ts.tv_nsec / 1000000); }

// Refusals shared by reads and writes: readiness and range. Returns false
// after logging and setting stat.
bool request_in_range(hDevSdmmc* h, uint32_t sector, int size, const char* ready_fmt) {
  if (!device_ready(h, size)) {
    hal_debug(kErr, ready_fmt, size, h->hSectorNum, static_cast<unsigned long long>(h->hTotalSize),
              h->hSectorSize);
    h->stat = stat_IoIllegal;
    return false;
  }
  // Sectors count from 0, so on a device with 1000 sectors 999 is the last one accepted.
  if (sector >= h->hSectorNum) {
    hal_debug(kErr, "Sector(%u) out of range(from 0 - %u).\n", sector, h->hSectorNum);
    h->stat = stat_IoIllegal;
    return false;
  }
  // This applies to erases too, although they take no data from the handle's buffers.
  if (!has_buffer(h)) {
    hal_debug(kErr, "%s", kBufferNeeded);
    h->stat = stat_NoAccess;
    return false;
  }
  return true;
}

bool write_buffer_accepted(hDevSdmmc* h, const void* data, int size) {
  // An erase writes its own pattern in small pieces, so neither buffer ownership nor buffer size
  // limits it.
  if (data == kEraseMarker) return true;
  bool own = is_buffer_a(h, data) || is_buffer_b(h, data);
  if (own && size <= buffer_size_of(h, data)) return true;
  hal_debug(kErr, "Buffer illegal, adderss: %p, buffer A: %p, buffer B: %p.\n", data, static_cast<void*>(h->bufA),
            static_cast<void*>(h->bufB));
  hal_debug(kErr, "Write size(%u) is larger than buffer size(%u)(A: %u, B: %u).\n", static_cast<unsigned>(size),
            static_cast<unsigned>(buffer_size_of(h, data)), static_cast<unsigned>(h->bufASize),
            static_cast<unsigned>(h->bufBSize));
  h->stat = stat_NoMem;
  return false;
}

bool read_buffer_accepted(hDevSdmmc* h, const void* data, int size) {
  if (!is_buffer_a(h, data) && !is_buffer_b(h, data)) {
    hal_debug(kErr, "Buffer illegal, adderss: %p, buffer A: %p, buffer B: %p.\n", data, static_cast<void*>(h->bufA),
              static_cast<void*>(h->bufB));
    h->stat = stat_NoMem;
    return false;
  }
  if (size > buffer_size_of(h, data)) {
    hal_debug(kErr, "Read size(%u) is larger than buffer size(%u)(A: %u, B: %u).\n", static_cast<unsigned>(size),
              static_cast<unsigned>(buffer_size_of(h, data)), static_cast<unsigned>(h->bufASize),
              static_cast<unsigned>(h->bufBSize));
    h->stat = stat_NoMem;
    return false;
  }
  return true;
}

// Every 120 successful writes or erases of the process the kernel's page
// cache is dropped in the background.
void count_successful_write(const hDevSdmmc* h) {
  int v = io_drop_cache_cnts;
  // The zero test keeps the very first write from dropping the cache. With an interval of 120, the
  // first 120 calls raise the count to 120 and the 121st finds it there and triggers the drop.
  if (v != 0 && v % kDropCacheInterval == 0) {
    hal_run_cmd(kDropCacheCommand);
    os::kernel().fsync(h->hDualFd[0]);
    hal_debug(kNorm, "flush drop_caches 0x%x>>>>>>\n", io_drop_cache_cnts);
    // Read again because the command and fsync take time; storing the older value plus one would
    // undo a change made to the shared count meanwhile.
    v = io_drop_cache_cnts;
  }
  io_drop_cache_cnts = v + 1;
}

// Handles a failed transfer only. A write refused earlier, or stopped at the flush or seek, sets
// stat but leaves ioErrCnt and kqhaldebug_time alone.
int fail_write(hDevSdmmc* h, int result) {
  hal_debug(kErr, "write = %d !!!!!\n", result);
  h->stat = stat_IoIllegal;
  ++h->ioErrCnt;
  timespec ts = monotonic_now();
  kqhaldebug_time.tv_sec = static_cast<int32_t>(ts.tv_sec);
  kqhaldebug_time.tv_nsec = static_cast<int32_t>(ts.tv_nsec);
  hal_debug(kErr, "[s: %lu, us: %lu] : myerror tag[1]: block_direct_write stat_IoIllegal!\n", secs(ts),
            static_cast<unsigned long>(ts.tv_nsec));
  return result;
}

// Unlike the write side, reads also come here when the flush or seek fails, so those raise
// ioErrCnt as well.
int fail_read(hDevSdmmc* h, int result) {
  ++h->ioErrCnt;
  h->stat = stat_IoIllegal;
  hal_debug(kErr, ": myerror tag[2]: block_direct_read stat_IoIllegal!!! ret= %d \n", result);
  return result;
}

}  // namespace

int write_sectors(hDevSdmmc* h, uint32_t sector, const void* data, int size) {
  hal_debug(kNorm, "enter hDevBlock_block_sector_write dev_name:%s 0x%x...........>>>>\n", h->_devRealName, size);
  if (!request_in_range(h, sector, size, "Write size(%d) illegal, or sd card not ready(%u:%llu:%u).\n")) return -1;
  if (!write_buffer_accepted(h, data, size)) return -1;

  uint64_t pos = byte_position(h, sector);
  hal_debug(kInfo, "Write pos: %llu\n", static_cast<unsigned long long>(pos));
  auto& k = kqhal::os::kernel();
  int fd = h->hDualFd[0];
  if (!flush_buffer_cache(h)) {
    hal_debug(kErr, "Driver do not support this opreation: 0x%x , strerror(errno)=%s\n",
              static_cast<unsigned>(kFlushRequest), strerror(errno));
    h->stat = stat_IoIllegal;
    return -1;
  }
  hal_debug(kDebug, "hDualFd: valid %d, zombie: %d\n", fd, h->hDualFd[1]);
  if (k.lseek(fd, static_cast<off64_t>(pos), SEEK_SET) < 0) {
    hal_debug(kErr, "Lseek64 for write error, fd: %d, pos: %llu, %p, strerror(errno)=%s\n", fd,
              static_cast<unsigned long long>(pos), static_cast<void*>(h), strerror(errno));
    h->stat = stat_NoMem;
    return -1;
  }

  timespec start = monotonic_now();
  hal_debug(kNorm, "Write start time [s: %lu, us: %lu]\n", secs(start), millis(start));
  hal_debug(kNorm, "before write/erase : hDualFd: valid %d, zombie: %d\n", fd, h->hDualFd[1]);
  hal_debug(kNorm, "enter start write dev_name:%s size:0x%x ...........>>>>\n", h->_devRealName, size);
  bool erase = data == kEraseMarker;
  unsigned usize = static_cast<unsigned>(size);
  long long lpos = static_cast<long long>(pos);
  int result = erase ? direct_erase(h, lpos, usize, At::kRequestPosition)
                     : direct_write(h, lpos, data, usize, At::kRequestPosition);
  if (result < 0) return fail_write(h, result);

  count_successful_write(h);
  timespec end = monotonic_now();
  hal_debug(kNorm, "Write end time [s: %lu, ns: %lu]\n", secs(end), millis(end));
  uint32_t elapsed = elapsed_ns(start, end);
  hal_debug(kNorm, "%s Write TIME cost %u ms size:0x%x\n", h->_devRealName, elapsed / 1000000, size);

  uint32_t sectors = usize / h->hSectorSize;
  if (sectors == 0) return result;
  RateSample s = update_best_rate(&h->bestWriteRate, &h->bestWriteBlock, sectors, elapsed);
  hal_debug(kInfo, "Current write block: %u(sectors), rate: %u (ns/sector)\n", s.counted, s.rate);
  hal_debug(kInfo, "Best write block %u (sectors), rate: %u (ns/sector), sectors: %u\n", h->bestWriteBlock,
            h->bestWriteRate, sectors);
  trace_request(h, 1, sector, erase ? nullptr : data, s.counted);
  return result;
}

int read_sectors(hDevSdmmc* h, uint32_t sector, void* data, int size) {
  if (!request_in_range(h, sector, size, "Read size(%d) illegal, or sd card not ready(%u:%llu:%u).\n")) return -1;
  if (!read_buffer_accepted(h, data, size)) return -1;

  uint64_t pos = byte_position(h, sector);
  hal_debug(kInfo, "Read pos: %llu\n", static_cast<unsigned long long>(pos));
  auto& k = kqhal::os::kernel();
  int fd = h->hDualFd[0];
  if (!flush_buffer_cache(h)) {
    hal_debug(kErr, "Driver do not support this opreation: 0x%x,strerror(errno)=%s\n",
              static_cast<unsigned>(kFlushRequest), strerror(errno));
    return fail_read(h, -1);
  }
  hal_debug(kNorm, "Before read, hDualFd: valid %d, zombie: %d\n", fd, h->hDualFd[1]);
  off64_t lret = k.lseek(fd, static_cast<off64_t>(pos), SEEK_SET);
  if (lret < 0) {
    hal_debug(kErr, "Lseek64 for read error, lret=%lld, fd: %d, pos: %llu, %p,strerror(errno)=%s\n",
              static_cast<long long>(lret), fd, static_cast<unsigned long long>(pos), static_cast<void*>(h),
              strerror(errno));
    return fail_read(h, -1);
  }

  timespec start = monotonic_now();
  hal_debug(kInfo, "Read start time [s: %lu, us: %lu]\n", secs(start), static_cast<unsigned long>(start.tv_nsec));
  unsigned usize = static_cast<unsigned>(size);
  int result = direct_read(h, static_cast<long long>(pos), data, usize, At::kRequestPosition);
  if (result < 0) return fail_read(h, result);

  timespec end = monotonic_now();
  hal_debug(kInfo, "Read end time [s: %lu, us: %lu]\n", secs(end), static_cast<unsigned long>(end.tv_nsec));
  uint32_t elapsed = elapsed_ns(start, end);
  if (elapsed > 200000000u) hal_debug(kNorm, "Read TIME cost %u ms\n", elapsed / 1000000);

  uint32_t sectors = usize / h->hSectorSize;
  RateSample s = update_best_rate(&h->bestReadRate, &h->bestReadBlock, sectors, elapsed);
  hal_debug(kInfo, "Current read block: %u(sectors), rate: %u (ns/sector)\n", s.counted, s.rate);
  hal_debug(kInfo, "Best read block %u (sectors), rate: %u (ns/sector)\n", h->bestReadBlock, h->bestReadRate);
  trace_request(h, 0, sector, data, s.counted);
  return result;
}

}  // namespace kqhal::block

// A handle the library did not give out (or took back) is refused as a
// null one is, before any of its bytes is read.
extern "C" int hDevBlock_block_sector_write(hDevSdmmc* h, uint32_t sector, const void* data, int size) {
  if (!kqhal::block::is_live_handle(h)) return -1;
  return kqhal::block::write_sectors(h, sector, data, size);
}

extern "C" int hDevBlock_block_sector_read(hDevSdmmc* h, uint32_t sector, void* data, int size) {
  if (!kqhal::block::is_live_handle(h)) return -1;
  return kqhal::block::read_sectors(h, sector, data, size);
}
