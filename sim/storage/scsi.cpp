/*
 * Answers the SG_IO requests of a simulated disk from state set beforehand. sg_io() checks the
 * header, counts the operation code, then settles on one ScsiReply: a pending unit attention, the
 * stored TEST UNIT READY reply, the identify path in ata_pass_through(), or a refusal. That reply
 * is then spread over the header's output fields. A request that fails the header checks returns
 * before it is counted, so it leaves a pending unit attention in place.
 */
#include "sim/storage/scsi.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "sim/kernel/device.h"

namespace kqhal::sim {

std::vector<uint8_t> Sense::bytes() const {
  // The mask drops the top bit, so 0xF0 still counts as 0x70 (fixed) and 0xF2 as 0x72
  // (descriptor).
  const bool descriptor_format = (response_code & 0x7F) >= 0x72;
  if (descriptor_format) {
    // Response code, key, ASC, ASCQ, three reserved bytes, additional length 0.
    return {response_code, static_cast<uint8_t>(key & 0x0F), asc, ascq, 0, 0, 0, 0};
  }
  std::vector<uint8_t> s(18, 0);
  s[0] = response_code;
  s[2] = key & 0x0F;
  s[7] = 10;  // additional sense length: bytes 8-17
  s[12] = asc;
  s[13] = ascq;
  return s;
}

long ScsiTarget::commands(uint8_t opcode) const {
  auto it = commands_.find(opcode);
  return it == commands_.end() ? 0 : it->second;
}

ScsiReply ScsiTarget::ata_pass_through(const sg_io_hdr& h, const ScsiGeometry& geometry, unsigned& moved) {
  const uint8_t* cdb = h.cmdp;
  const bool twelve = cdb[0] == kOpAtaPassThrough12;
  // Must come before the command byte is read, since the 16-byte form reads cdb[14].
  if (h.cmd_len < (twelve ? 12 : 16)) {
    return ScsiReply::check_condition(Sense::fixed(kSenseIllegalRequest, 0x24, 0x00));  // invalid field in CDB
  }
  if (ata_refusal_) return *ata_refusal_;
  const uint8_t command = twelve ? cdb[9] : cdb[14];
  if (command != kAtaIdentifyDevice) {
    // The drive aborts commands it does not implement.
    return ScsiReply::check_condition(Sense::fixed(kSenseAbortedCommand));
  }
  ++identify_requests_;
  if (h.dxfer_len > 0 && h.dxfer_direction == SG_DXFER_TO_DEV) {
    return ScsiReply::check_condition(Sense::fixed(kSenseIllegalRequest, 0x24, 0x00));
  }
  const auto data = identify_data(identity_, geometry.sectors, geometry.logical_sector_size);
  // Asking for 1024 bytes moves 512 and leaves a residue of 512; asking for 100 moves 100. A zero
  // length skips the copy, because sg_io() lets dxferp be null then.
  moved = std::min<unsigned>(h.dxfer_len, static_cast<unsigned>(data.size()));
  if (moved) memcpy(h.dxferp, data.data(), moved);
  return ScsiReply::good();
}

int ScsiTarget::sg_io(void* arg, const ScsiGeometry& geometry) {
  if (!arg) return fail(EFAULT);
  auto& h = *static_cast<sg_io_hdr*>(arg);
  if (h.interface_id != 'S') return fail(EINVAL);
  if (h.cmd_len == 0 || h.cmd_len > 16) return fail(EINVAL);
  if (!h.cmdp) return fail(EFAULT);
  if (h.iovec_count != 0) return fail(EINVAL);  // scatter lists are not modelled
  if (h.dxfer_len > 0) {
    // The kernel refuses a data length without a direction to move it in.
    if (h.dxfer_direction != SG_DXFER_TO_DEV && h.dxfer_direction != SG_DXFER_FROM_DEV &&
        h.dxfer_direction != SG_DXFER_TO_FROM_DEV) {
      return fail(EINVAL);
    }
    if (!h.dxferp) return fail(EFAULT);
  }

  const uint8_t opcode = h.cmdp[0];
  ++commands_[opcode];
  unsigned moved = 0;
  ScsiReply reply;
  // The attention replaces the command, which is counted above but not carried out.
  if (unit_attention_ && opcode != kOpInquiry && opcode != kOpReportLuns) {
    reply = ScsiReply::check_condition(*unit_attention_);
    unit_attention_.reset();
  } else {
    switch (opcode) {
      case kOpTestUnitReady: reply = test_unit_ready_; break;
      case kOpAtaPassThrough12:
      case kOpAtaPassThrough16: reply = ata_pass_through(h, geometry, moved); break;
      default: reply = ScsiReply::check_condition(Sense::invalid_opcode()); break;
    }
  }
  // Returns before any output field of the header is written.
  if (reply.ioctl_error) return fail(reply.ioctl_error);

  h.status = reply.status;
  h.masked_status = (reply.status >> 1) & 0x7F;
  h.msg_status = 0;
  h.host_status = reply.host_status;
  const bool adds_sense = reply.status == kScsiStatusCheckCondition && !reply.as_recorded;
  h.driver_status = reply.driver_status | (adds_sense ? kDriverSense : 0);
  h.sb_len_wr = 0;
  if (!reply.sense.empty() && h.sbp && h.mx_sb_len > 0) {
    // An 18-byte sense is cut to 8 when mx_sb_len is 8. The result fits sb_len_wr because it never
    // exceeds mx_sb_len.
    const size_t n = std::min<size_t>(h.mx_sb_len, reply.sense.size());
    memcpy(h.sbp, reply.sense.data(), n);
    h.sb_len_wr = static_cast<unsigned char>(n);
  }
  h.resid = reply.resid.value_or(static_cast<int>(h.dxfer_len - moved));
  h.duration = 0;
  h.info = (h.masked_status || h.host_status || h.driver_status) ? SG_INFO_CHECK : SG_INFO_OK;
  return 0;
}

}  // namespace kqhal::sim
