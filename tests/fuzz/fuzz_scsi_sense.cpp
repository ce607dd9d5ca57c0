// The reply of a disk to the SCSI generic requests, of any content (status,
// host and driver status, sense bytes of any length and format): the
// presence probe reads the sense key inside the sense buffer, the generic
// request prints only the sense bytes written, and the ATA serial read
// fails cleanly on a refused identify.
//
// Input: byte 0 the SCSI status, bytes 1 and 2 the host and the driver
// status, byte 3 the sense buffer length the generic request is given;
// the rest is the sense data the disk returns.
#include <fcntl.h>
#include <stdint.h>
#include <string.h>

#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "kqhal.h"
#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"
#include "storage/identify.h"

namespace {

struct Fixture {
  Fixture() : disk(kqhal::sim::add_sata_disk(*board, kqhal::fuzz::small_disk('a'))) {
    fd = board->open("/dev/sda", O_RDWR | O_CLOEXEC, 0);
  }
  ~Fixture() { board->close(fd); }
  kqhal::sim::ScopedBoard board;
  kqhal::sim::StorageDevice disk;
  int fd = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  if (size < 4) return 0;
  Fixture& f = fuzz::kept<Fixture>();
  sim::ScsiReply reply;
  reply.status = data[0];
  reply.host_status = data[1];
  reply.driver_status = data[2];
  reply.sense.assign(data + 4, data + size);
  auto& scsi = f.disk.disk->scsi();
  scsi.set_test_unit_ready(reply);
  scsi.refuse_ata_pass_through(reply);

  const int key = GetSenseKey(f.fd);
  if (key != 0 && key != -1) abort();

  unsigned char cdb[6] = {};  // TEST UNIT READY
  std::vector<unsigned char> sense(data[3] + 1u, 0xA5);
  const int sense_len = data[3];
  const int result = scsi_command(f.fd, SG_DXFER_NONE, cdb, sizeof cdb, nullptr, 0, sense.data(), sense_len);
  if (result != 0 && result != 1) abort();
  if (sense[sense_len] != 0xA5) abort();  // nothing written past the length given

  unsigned char identify[512];
  const int identified = ata_identify_device(f.fd, identify, sizeof identify);
  if (identified != 0 && identified != 1) abort();
  t_DiskSerial serial;
  memset(&serial, 0, sizeof serial);
  char path[] = "/dev/sda";
  serial.path = path;
  hal_read_disk_serial(&serial);  // ASan watches the 20-byte field
  return 0;
}
