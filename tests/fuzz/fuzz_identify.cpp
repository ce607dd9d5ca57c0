// IDENTIFY DEVICE data and sysfs identity texts of any content: the serial
// read and the device information record stay inside their fields.
#include <fcntl.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "discovery/registry.h"
#include "fuzz_support.h"
#include "kqhal.h"
#include "sim/board.h"
#include "sim/storage_topology.h"
#include "storage/identify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  std::array<uint8_t, 512> identify{};
  const size_t n = std::min(size, identify.size());
  memcpy(identify.data(), data, n);
  auto texts = fuzz::split_input(data + n, size - n, 2);
  texts.resize(2);

  sim::ScopedBoard board;
  sim::DiskConfig config;
  config.letter = 'a';
  config.sectors = 64;
  sim::StorageDevice disk = sim::add_sata_disk(*board, config);
  disk.disk->scsi().identity().raw = identify;
  board->write_file(disk.device_dir + "/vendor", texts[0]);
  board->write_file(disk.device_dir + "/model", texts[1]);

  t_DiskSerial serial;
  memset(&serial, 0, sizeof serial);
  char path[] = "/dev/sda";
  serial.path = path;
  hal_read_disk_serial(&serial);  // ASan watches the 20-byte field

  kqHalHandle h = kqHalSdmmcOpenDev(0x401, 0, "/dev/sda", O_RDWR);
  if (h) {
    t_SDInfo info;
    kqHalSdmmcGetSDInfos(h, &info);
    if (!memchr(info.vendor, '\0', sizeof info.vendor) || !memchr(info.productType, '\0', sizeof info.productType)) {
      abort();
    }
    kqHalSdmmcClose(&h);
  }
  for (auto& slot : g_hDevSlots) slot.handle = nullptr;
  return 0;
}
