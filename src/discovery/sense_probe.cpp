// The presence probe: a SCSI TEST UNIT READY through the SCSI generic
// interface on an open disk descriptor, and its form for the descriptor the
// state query keeps for a device id.
#include <scsi/sg.h>
#include <string.h>

#include "core/log.h"
#include "discovery/registry.h"
#include "os/kernel.h"

using namespace kqhal::core;
using namespace kqhal::discovery;

static_assert(SG_IO == 0x2285, "the SCSI generic request");

namespace {

constexpr unsigned char kSenseBytes = 96;
constexpr unsigned kProbeTimeoutMs = 1000;

// The sense key of a reply: descriptor format (response codes 0x72, 0x73)
// carries it in byte 1, fixed format (0x70, 0x71), or no sense data at all,
// in byte 2.
int sense_key(const unsigned char* sense) {
  const bool descriptor_format = (sense[0] & 0x7F) > 0x71;
  return (descriptor_format ? sense[1] : sense[2]) & 0x0F;
}

}  // namespace

extern "C" int GetSenseKey(int fd) {
  unsigned char sense[kSenseBytes] = {};
  unsigned char data[kSenseBytes] = {};  // attached, but nothing moves
  unsigned char cdb[6] = {};             // TEST UNIT READY
  sg_io_hdr_t io;
  memset(&io, 0, sizeof io);
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_NONE;
  io.cmd_len = sizeof cdb;
  io.mx_sb_len = kSenseBytes;
  io.dxfer_len = 0;
  io.dxferp = data;
  io.cmdp = cdb;
  io.sbp = sense;
  io.timeout = kProbeTimeoutMs;

  if (kqhal::os::kernel().ioctl(fd, SG_IO, &io) < 0) {
    hal_debug(kErr, "sg_simple0: Inquiry SG_IO ioctl error fd:%d\n", fd);
    return -1;
  }
  // Only the sense data decides; the status words of the reply are not read.
  const int key = sense_key(sense);
  hal_debug(kNorm, "fd=%d,sense_key:0x%x,[0x%x,0x%x,0x%x]\n", fd, key, sense[0], sense[1], sense[2]);
  return key == 0 ? 0 : -1;
}

extern "C" int kqHalGetDevStateAfterMyOpen(int id) {
  // An id outside the registry is an id without a descriptor.
  const bool known = id >= 0 && id < kDeviceIdCount;
  const int fd = known ? probe_entry(id) : -1;
  int result;
  if (fd > 0 && probe_entry_is_card_mark(id)) {
    // The entry only records that a card was found: its number belongs to
    // a descriptor closed long ago, which must not be probed or closed.
    result = 1;
  } else if (fd <= 0) {
    hal_debug(kErr, "the file fd[%d]=%d is not exist\n", id, fd);
    result = 1;
  } else {
    result = GetSenseKey(fd);
    if (result != 0) {
      hal_debug(kErr, "check fd[%d]=%d is fail\n", id, fd);
      // Closed only when the entry still holds it: a query in another
      // thread may have replaced it meanwhile.
      if (drop_probe_descriptor(id, fd)) kqhal::os::kernel().close(fd);
    }
  }
  hal_debug(kCheck, "fd[%d]=%d,ret=%d\n", id, known ? probe_entry(id) : fd, result);
  return result;
}
