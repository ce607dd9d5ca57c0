// One SG_IO request and the ATA identify built on it. Their messages go to
// standard error directly, not through the logging routine.
#include "storage/scsi_generic.h"

#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <stdio.h>
#include <string.h>

#include "kqhal.h"
#include "os/kernel.h"

using namespace kqhal::storage;

static_assert(SG_IO == 0x2285, "the SG_IO request number");
static_assert(SG_DXFER_FROM_DEV == -3, "direction of data from the device");

namespace {

// ATA PASS-THROUGH (12): protocol PIO data-in, transfer from the device,
// length in sectors from the sector count field, one sector, command
// IDENTIFY DEVICE.
constexpr unsigned char kAtaIdentifyCdb[12] = {0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00,
                                               0x00, 0x00, 0x00, 0xEC, 0x00, 0x00};

// A reply the device, the host adapter or the driver marked as failed. A
// transport failure (host status) never reached the device, so its data
// buffer holds nothing either.
bool reply_failed(const sg_io_hdr_t& io) {
  return (io.masked_status & CHECK_CONDITION) != 0 || io.driver_status != 0 || io.host_status != 0;
}

// The kernel takes at most 255 sense bytes, and none without a buffer.
unsigned char sense_buffer_length(const unsigned char* sense, int sense_len) {
  if (!sense || sense_len <= 0) return 0;
  return static_cast<unsigned char>(sense_len > 255 ? 255 : sense_len);
}

void print_device_error(const sg_io_hdr_t& io, const unsigned char* sense, int sense_len) {
  fprintf(stderr, "device error (status = 0x%x;driver_status = 0x%x)\nsense:", io.masked_status, io.driver_status);
  int written = sense ? io.sb_len_wr : 0;
  if (written > sense_len) written = sense_len;
  for (int i = 0; i < written; ++i) fprintf(stderr, " %02x", sense[i]);
  fputc('\n', stderr);
}

}  // namespace

extern "C" int scsi_command(int fd, int direction, unsigned char* cdb, int cdb_len, void* data,
                            unsigned int data_len, unsigned char* sense, int sense_len) {
  if (sense && sense_len > 0) memset(sense, 0, static_cast<size_t>(sense_len));
  sg_io_hdr_t io;
  memset(&io, 0, sizeof io);
  io.interface_id = 'S';
  io.dxfer_direction = direction;
  io.cmd_len = static_cast<unsigned char>(cdb_len);
  io.mx_sb_len = sense_buffer_length(sense, sense_len);
  io.dxfer_len = data_len;
  io.dxferp = data;
  io.cmdp = cdb;
  io.sbp = sense;
  io.timeout = kScsiTimeoutMs;
  int ret = kqhal::os::kernel().ioctl(fd, SG_IO, &io);
  if (ret != 0) {
    fprintf(stderr, "ioctl failed (ret = %d)\n", ret);
    return ret;
  }
  if (reply_failed(io)) {
    print_device_error(io, sense, sense_len);
    return 1;
  }
  return 0;
}

extern "C" int ata_identify_device(int fd, void* buf, int len) {
  if (!buf || len < kIdentifyDataSize || fd < 0) {
    fputs("invalid parameter(s)\n", stderr);
    return -1;
  }
  unsigned char cdb[sizeof kAtaIdentifyCdb];
  memcpy(cdb, kAtaIdentifyCdb, sizeof cdb);
  unsigned char sense[kIdentifySenseSize];
  return scsi_command(fd, SG_DXFER_FROM_DEV, cdb, static_cast<int>(sizeof cdb), buf, static_cast<unsigned>(len),
                      sense, static_cast<int>(sizeof sense));
}
