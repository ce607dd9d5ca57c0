// IDENTIFY DEVICE data and sysfs identity texts of any content: the serial
// read, the identity a handle is given and the device information record
// made of it stay inside their fields.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "block/block_handle.h"
#include "block/disk_identity.h"
#include "discovery/registry.h"
#include "fuzz_support.h"
#include "kqhal.h"
#include "sim/kernel/board.h"
#include "sim/storage/storage_topology.h"
#include "storage/identify.h"

namespace {

struct Fixture {
  kqhal::sim::ScopedBoard board;
  kqhal::sim::StorageDevice disk = kqhal::sim::add_sata_disk(*board, kqhal::fuzz::small_disk('a'));
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  std::array<uint8_t, 512> identify{};
  const size_t n = std::min(size, identify.size());
  memcpy(identify.data(), data, n);
  auto texts = fuzz::split_input(data + n, size - n, 2);
  texts.resize(2);

  Fixture& f = fuzz::kept<Fixture>();
  f.disk.disk->scsi().identity().raw = identify;
  f.board->write_file(f.disk.device_dir + "/vendor", texts[0]);
  f.board->write_file(f.disk.device_dir + "/model", texts[1]);

  t_DiskSerial serial;
  memset(&serial, 0, sizeof serial);
  char path[] = "/dev/sda";
  serial.path = path;
  hal_read_disk_serial(&serial);  // ASan watches the 20-byte field

  // The identity the open by name reads into a handle (vendor and model,
  // or the model alone for the codes that take only it), the registration
  // that reads the model again, and the device information made of them.
  for (bool model_only : {false, true}) {
    hDevSdmmc h;
    memset(&h, 0, sizeof h);
    snprintf(h._devRealName, sizeof h._devRealName, "/dev/sda");
    if (model_only) {
      hal_read_disk_model('a', &h);
    } else {
      hal_read_disk_identity('a', &h);
    }
    IsHardDisk('a', &h);
    discovery::register_handle(&h, 0x401, 0);
    t_SDInfo info;
    hDevBlock_GetSDInfos(&h, &info);
    if (!memchr(info.vendor, '\0', sizeof info.vendor) || !memchr(info.productType, '\0', sizeof info.productType)) {
      abort();
    }
    discovery::forget_handle(&h);
  }
  for (auto& slot : g_hDevSlots) slot.handle = nullptr;
  return 0;
}
