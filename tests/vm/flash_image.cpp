// Saving and restoring the guest's flash; see flash_image.h.
#include "vm/flash_image.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <vector>

#include "vm/vm_support.h"

namespace kqhal::vm {
namespace {

// Image records: the MTD number and the page's byte offset in the
// partition, then the page's data and spare bytes.
struct RecordHead {
  // Written and read back as raw memory, so saving and restoring need the same byte order.
  uint32_t index;
  uint32_t offset;
};

// All in bytes; start is where the partition begins on the chip.
struct Geometry {
  uint32_t size, page, spare, block, start;
};

Geometry geometry_of(int index) {
  // Base 0 accepts both decimal and 0x-prefixed text. Text that is not a number makes stoul throw.
  auto number = [&](const char* name) { return static_cast<uint32_t>(std::stoul(mtd_attribute(index, name), nullptr, 0)); };
  return {number("size"), number("writesize"), number("oobsize"), number("erasesize"), number("offset")};
}

bool erased(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xFF; });
}

}  // namespace

bool save_flash_image(const std::string& image, const std::string& bad_blocks, int last_index) {
  std::ofstream out(image, std::ios::binary | std::ios::trunc);
  // A set, so a block marked in both of its first pages is listed once, and the list comes out in
  // ascending order.
  std::set<uint32_t> marked;
  for (int index = 0; index <= last_index; ++index) {
    if (mtd_attribute(index, "flags") == "0x0") continue;  // read-only: never programmed
    const Geometry g = geometry_of(index);
    MtdDevice device(index);
    if (!device.ok()) return false;
    std::vector<uint8_t> data(g.page), spare(g.spare);
    for (uint32_t at = 0; at < g.size; at += g.page) {
      if (!device.read_raw(at, data, spare)) return false;
      // Both parts must be blank to skip the page: a page with blank data can still carry bytes in
      // its spare area.
      if (erased(data) && erased(spare)) continue;
      RecordHead head{static_cast<uint32_t>(index), at};
      out.write(reinterpret_cast<const char*>(&head), sizeof head);
      out.write(reinterpret_cast<const char*>(data.data()), data.size());
      out.write(reinterpret_cast<const char*>(spare.data()), spare.size());
      // A block counts as bad when the first spare byte of its first or second page is not 0xFF.
      // The number is counted from the start of the chip: with 128 KiB blocks, a partition
      // starting at 4 MiB and a mark at offset 0x20000 give block 33.
      if (at % g.block < 2 * g.page && spare[0] != 0xFF) marked.insert((g.start + at) / g.block);
    }
  }
  std::ofstream list(bad_blocks, std::ios::trunc);
  const char* separator = "";
  for (uint32_t block : marked) {
    list << separator << block;
    separator = ",";
  }
  return static_cast<bool>(out) && static_cast<bool>(list);
}

// Programs only the pages in the image and erases nothing, so the flash should be blank
// beforehand.
bool restore_flash_image(const std::string& image) {
  std::ifstream in(image, std::ios::binary);
  if (!in) return false;
  RecordHead head;
  while (in.read(reinterpret_cast<char*>(&head), sizeof head)) {
    // The record does not hold its own length; the page and spare sizes come from the partition it
    // names. They must match those at saving, or the following records are read from the wrong
    // place.
    const Geometry g = geometry_of(static_cast<int>(head.index));
    std::vector<uint8_t> data(g.page), spare(g.spare);
    in.read(reinterpret_cast<char*>(data.data()), data.size());
    in.read(reinterpret_cast<char*>(spare.data()), spare.size());
    MtdDevice device(static_cast<int>(head.index));
    // A record cut off in its data or spare bytes stops the restore before that page is
    // programmed.
    if (!in || !device.ok()) return false;
    // A page whose programs always fail (guest.conf) refuses this one too
    // (after programming it anyway, as nandsim does).
    if (!device.write_raw(head.offset, data, spare)) {
      printf("kqhal-vm: restore: mtd%u at 0x%x refused: %s\n", head.index, head.offset, strerror(errno));
    }
  }
  return in.eof();
}

}  // namespace kqhal::vm
