// The storage handle record behind kqHalHandle. Applications see only the
// pointer; the library's storage layers share this definition.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kqhal.h"

// Geometry copy published by a successful open and cleared by close.
struct hDevGeometry {
  uint32_t sectorNum;
  uint64_t totalSize;
  uint32_t sectorSize;
};

struct hDevSdmmc {
  hDevGeometry openGeometry;
  int32_t phyhub;          // physical hub port, or 0xFF without the hub
  uint8_t* bufA;           // the handle's 1 MiB data buffer
  int32_t bufASize;
  uint8_t* bufB;           // never allocated by the library
  int32_t bufBSize;
  uint64_t hTotalSize;     // bytes
  uint32_t hSectorSize;    // logical sector size in bytes
  uint32_t hSectorNum;     // hTotalSize / hSectorSize, kept in 32 bits
  int32_t hDualFd[2];      // [0] the block descriptor, [1] "zombie", always 0
  int32_t ioErrCnt;
  ioTraceRing ioTrace;
  uint32_t bestReadRate;   // ns per sector
  uint8_t bestReadBlock;
  uint32_t bestWriteRate;
  uint8_t bestWriteBlock;
  char _devName[64];       // "sd0", "sd1", "generic_disk", or " " when opened by node
  int32_t noFlush;         // 0: flush the buffer cache before every request
  char _devRealName[32];   // "/dev/sdX" or "/dev/mmcblkN"
  char model[64];          // vendor and model text of a SCSI disk
  int32_t isSSD;
  int32_t nodeFd;          // copy of hDualFd[0], -1 after close
  int32_t ioBusy;          // 1 while a read or write runs
  int32_t stat;            // device status code
  int32_t bufReady;
  void* bufSlot[7];
};

namespace kqhal::block {

inline constexpr int32_t kDataBufferSize = 1048576;
inline constexpr int kStatusCount = 14;
// The largest sector count hSectorNum can hold.
inline constexpr uint32_t kMaxSectorNum = 4294967295u;

}  // namespace kqhal::block
