// The model and vendor texts of the disks, of any content, through the
// card-slot rules (which disk carries the "Multiple Reader" and the
// "MicroSD/M2" slot, and whether its medium is there) and the identity
// readers: every text stays inside the buffer or field it is copied to.
//
// Input: byte 0 picks the slot whose medium is tested ("sd0" for an even
// byte, "sd1" for an odd one; each test searches all 26 disks); the rest,
// cut at each 0xFF 0x00 pair, is the model texts of /dev/sda to /dev/sdd,
// then the vendor text of /dev/sda.
#include <stdint.h>
#include <string.h>

#include <cstdlib>
#include <string>

#include "block/disk_identity.h"
#include "fuzz_support.h"
#include "kqhal.h"
#include "sim/storage/block_disk.h"
#include "sim/kernel/board.h"

namespace {

constexpr char kLetters[] = "abcd";
constexpr size_t kDisks = sizeof kLetters - 1;
constexpr size_t kDescSize = 48;  // the description buffer of a slot search

std::string attribute(char letter, const char* name) {
  return std::string("/sys/block/sd") + letter + "/device/" + name;
}

struct Fixture {
  Fixture() {
    for (size_t i = 0; i < kDisks; ++i) {
      kqhal::sim::add_block_disk(*board, std::string("/dev/sd") + kLetters[i], 512, 64);
    }
  }
  kqhal::sim::ScopedBoard board;
};

// The text is terminated inside its field.
bool terminated(const char* field, size_t size) { return memchr(field, '\0', size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kqhal;
  fuzz::quiet_stdout();
  if (size < 1) return 0;
  const char* slot = data[0] % 2 ? "sd1" : "sd0";
  sim::Board& board = *fuzz::kept<Fixture>().board;
  auto texts = fuzz::split_input(data + 1, size - 1, kDisks + 1);
  texts.resize(kDisks + 1);
  for (size_t i = 0; i < kDisks; ++i) board.write_file(attribute(kLetters[i], "model"), texts[i]);
  board.write_file(attribute('a', "vendor"), texts[kDisks]);

  // The description of one disk, then the medium test of the slot: it
  // searches every disk's description for the slot's (the slot search).
  char desc[kDescSize] = {};
  if (GetAu6481Id('a', desc, 0) && !terminated(desc, sizeof desc)) abort();
  hDevSdmmc h;
  memset(&h, 0, sizeof h);
  snprintf(h._devName, sizeof h._devName, "%s", slot);
  const int ready = hDevBlock_blkdev_medium_ready(&h);
  if (ready != 0 && ready != 1) abort();
  // A slot found names its disk's node.
  if (ready && (strncmp(h._devRealName, "/dev/sd", 7) != 0 || strlen(h._devRealName) != 8)) abort();
  memset(&h, 0, sizeof h);
  hal_read_disk_identity('a', &h);
  if (!terminated(h.model, sizeof h.model)) abort();
  IsHardDisk('a', &h);
  memset(&h, 0, sizeof h);
  hal_read_disk_model('b', &h);
  if (!terminated(h.model, sizeof h.model)) abort();
  return 0;
}
