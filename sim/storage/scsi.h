// The SCSI side of a simulated disk: what the SG_IO request of a disk node
// answers. It knows TEST UNIT READY, with any reply a test sets (good, a
// CHECK CONDITION with sense data in fixed or descriptor format, transport
// errors, or the request itself failing), and ATA PASS-THROUGH (12/16)
// carrying IDENTIFY DEVICE, which ATA disks behind a SATA or USB bridge
// answer with their identify data and card readers refuse. Every other
// command is refused as an invalid operation code.
//
// The sg_io_hdr reply fields are set as the kernel's SG_IO on a SCSI disk
// sets them: status, masked_status (status >> 1), host_status,
// driver_status (DRIVER_SENSE on CHECK CONDITION), info (SG_INFO_CHECK on
// anything abnormal), sb_len_wr (sense bytes copied, at most mx_sb_len) and
// resid (what the transport reports: by default the bytes asked for but not
// moved, as a USB bridge's residue says; a reply may carry another figure,
// as some host adapters report 0 for a failed command).
//
// A unit attention (after a reset, a medium change) is reported the way a
// disk reports it: once, as the CHECK CONDITION of the next command, and
// then it is cleared.
#pragma once

#include <scsi/sg.h>
#include <stdint.h>

#include <map>
#include <optional>
#include <vector>

#include "sim/storage/scsi_identify.h"

namespace kqhal::sim {

// SAM status bytes and the driver status the kernel adds to a reply that
// carries sense data.
inline constexpr uint8_t kScsiStatusGood = 0x00;
inline constexpr uint8_t kScsiStatusCheckCondition = 0x02;
inline constexpr uint8_t kScsiStatusBusy = 0x08;
inline constexpr uint16_t kDriverSense = 0x08;

// Sense keys used by the fixtures.
inline constexpr uint8_t kSenseNoSense = 0x0;
inline constexpr uint8_t kSenseNotReady = 0x2;
inline constexpr uint8_t kSenseMediumError = 0x3;
inline constexpr uint8_t kSenseIllegalRequest = 0x5;
inline constexpr uint8_t kSenseUnitAttention = 0x6;
inline constexpr uint8_t kSenseAbortedCommand = 0xB;

inline constexpr uint8_t kOpTestUnitReady = 0x00;
inline constexpr uint8_t kOpInquiry = 0x12;
inline constexpr uint8_t kOpReportLuns = 0xA0;
inline constexpr uint8_t kOpAtaPassThrough12 = 0xA1;
inline constexpr uint8_t kOpAtaPassThrough16 = 0x85;
inline constexpr uint8_t kAtaIdentifyDevice = 0xEC;

// Sense data as a device returns it.
struct Sense {
  // 0x70 current / 0x71 deferred error in fixed format (key in byte 2,
  // ASC/ASCQ in bytes 12/13, 18 bytes); 0x72 / 0x73 in descriptor format
  // (key in byte 1, ASC/ASCQ in bytes 2/3, 8 bytes without descriptors).
  uint8_t response_code = 0x70;
  uint8_t key = kSenseNoSense;
  uint8_t asc = 0;
  uint8_t ascq = 0;

  std::vector<uint8_t> bytes() const;

  static Sense fixed(uint8_t key, uint8_t asc = 0, uint8_t ascq = 0) { return {0x70, key, asc, ascq}; }
  static Sense descriptor(uint8_t key, uint8_t asc = 0, uint8_t ascq = 0) { return {0x72, key, asc, ascq}; }
  // NOT READY, MEDIUM NOT PRESENT: an empty card slot.
  static Sense medium_not_present() { return fixed(kSenseNotReady, 0x3A, 0x00); }
  // ILLEGAL REQUEST, INVALID COMMAND OPERATION CODE.
  static Sense invalid_opcode() { return fixed(kSenseIllegalRequest, 0x20, 0x00); }
};

// How a command completes.
struct ScsiReply {
  uint8_t status = kScsiStatusGood;
  std::vector<uint8_t> sense;  // any bytes, returned as the sense data
  uint16_t host_status = 0;    // DID_* of the host adapter (0 DID_OK)
  uint16_t driver_status = 0;  // beyond the DRIVER_SENSE the kernel adds itself
  int ioctl_error = 0;         // non-zero: the SG_IO request fails with this errno
  std::optional<int> resid = std::nullopt;  // the residue the transport reports; none: the bytes not moved
  // The fields as a real kernel gave them (a captured board): the driver
  // status is taken as it stands, without the DRIVER_SENSE added here.
  bool as_recorded = false;

  static ScsiReply good() { return {}; }
  static ScsiReply check_condition(const Sense& sense) { return {kScsiStatusCheckCondition, sense.bytes()}; }
  static ScsiReply check_condition_raw(std::vector<uint8_t> sense) {
    return {kScsiStatusCheckCondition, std::move(sense)};
  }
  static ScsiReply ioctl_failure(int err) { return {kScsiStatusGood, {}, 0, 0, err}; }
  static ScsiReply transport_error(uint16_t host_status) { return {kScsiStatusGood, {}, host_status}; }
};

// The device's geometry as the SCSI side needs it for identify data.
struct ScsiGeometry {
  uint64_t sectors = 0;
  uint32_t logical_sector_size = 512;
};

class ScsiTarget {
 public:
  // TEST UNIT READY answers `reply` (good by default).
  void set_test_unit_ready(ScsiReply reply) { test_unit_ready_ = std::move(reply); }
  // ATA PASS-THROUGH: answered with identify data (the default), or refused
  // with `reply` as a card reader or a bridge without ATA translation does.
  void refuse_ata_pass_through(ScsiReply reply = ScsiReply::check_condition(Sense::invalid_opcode())) {
    ata_refusal_ = std::move(reply);
  }
  void accept_ata_pass_through() { ata_refusal_.reset(); }
  // A unit attention is pending: the next command (INQUIRY and REPORT LUNS
  // excepted) completes with CHECK CONDITION and this sense, which clears
  // it. The default: POWER ON, RESET, OR BUS DEVICE RESET OCCURRED.
  void post_unit_attention(Sense sense = Sense::fixed(kSenseUnitAttention, 0x29, 0x00)) {
    unit_attention_ = sense;
  }
  bool unit_attention_pending() const { return unit_attention_.has_value(); }
  bool accepts_ata_pass_through() const { return !ata_refusal_; }

  AtaIdentity& identity() { return identity_; }
  const AtaIdentity& identity() const { return identity_; }

  // Commands received by operation code (0x00 TEST UNIT READY, 0xA1 ...).
  long commands(uint8_t opcode) const;
  long identify_requests() const { return identify_requests_; }

  // Answers one SG_IO request (`arg` points to an sg_io_hdr). Returns 0 or
  // -1 with errno, like the ioctl. The caller is taken to be privileged, as
  // the recorder application is, so no command is refused for permission.
  int sg_io(void* arg, const ScsiGeometry& geometry);

 private:
  ScsiReply ata_pass_through(const sg_io_hdr& h, const ScsiGeometry& geometry, unsigned& moved);

  ScsiReply test_unit_ready_;
  std::optional<ScsiReply> ata_refusal_;
  std::optional<Sense> unit_attention_;
  AtaIdentity identity_;
  std::map<uint8_t, long> commands_;
  long identify_requests_ = 0;
};

}  // namespace kqhal::sim
