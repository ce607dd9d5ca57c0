// NandFlash: the chip's partitions as the board shows them, their sysfs
// attributes and /proc/mtd; /dev/mtdN itself is in mtd_device.cpp.
#include "sim/nand/nand_mtd.h"

#include <stdio.h>

#include <stdexcept>

#include "sim/kernel/text_node.h"
#include "sim/nand/mtd_device.h"

namespace kqhal::sim {
namespace {

using Partition = NandFlash::Partition;
using State = NandFlash::State;

constexpr unsigned kMtdMajor = 90;
// The attributes the kernel shows for every MTD device, in its order.
constexpr const char* kAttributes[] = {
    "type",         "flags",         "size",          "erasesize",         "writesize",
    "subpagesize",  "oobsize",       "oobavail",      "numeraseregions", "name",     "offset",
    "dev",          "ecc_strength",  "ecc_step_size", "bitflip_threshold", "corrected_bits",
    "ecc_failures", "bad_blocks",    "bbt_blocks"};

// The newline belongs to the value: sysfs text ends with one, so 2048 is shown as "2048\n".
std::string line(uint64_t value) { return std::to_string(value) + "\n"; }

// The live text of one attribute, as the kernel formats it.
std::string live_attribute(const State& s, const Partition& p, std::string_view attribute) {
  const NandGeometry& g = s.chip->geometry();
  if (attribute == "type") return "nand\n";
  if (attribute == "flags") return p.writable ? "0x400\n" : "0x0\n";  // MTD_WRITEABLE or nothing
  if (attribute == "size") return line(partition_size(s, p));
  if (attribute == "erasesize") return line(g.block_size());
  if (attribute == "writesize") return line(g.page_size);
  if (attribute == "subpagesize") return line(g.subpage_size);
  if (attribute == "oobsize") return line(g.spare_size);
  if (attribute == "oobavail") return line(g.layout.free_length);
  if (attribute == "numeraseregions") return line(0);
  if (attribute == "name") return p.name + "\n";
  if (attribute == "offset") return line(partition_offset(s, p));
  // Each MTD index takes two minor numbers, the even one for the normal node, so mtd3 shows
  // "90:6".
  if (attribute == "dev") return std::to_string(kMtdMajor) + ":" + std::to_string(p.index * 2) + "\n";
  if (attribute == "ecc_strength") return line(g.ecc_strength);
  if (attribute == "ecc_step_size") return line(g.ecc_step_size);
  // Three quarters of the strength, rounded up in integer arithmetic: strength 1 gives 6 / 4 = 1,
  // strength 4 gives 15 / 4 = 3, strength 8 gives 27 / 4 = 6.
  if (attribute == "bitflip_threshold") return line((g.ecc_strength * 3 + 3) / 4);
  mtd_ecc_stats stats = stats_of(s, p);
  if (attribute == "corrected_bits") return line(stats.corrected);
  if (attribute == "ecc_failures") return line(stats.failed);
  if (attribute == "bad_blocks") return line(stats.badblocks);
  if (attribute == "bbt_blocks") return line(stats.bbtblocks);
  // Reached for a name outside kAttributes that has no override, for example one added by
  // set_attribute() whose override has since been erased.
  return "";
}

std::string proc_mtd_text(const State& s) {
  if (s.proc_mtd_override) return *s.proc_mtd_override;
  std::string text = "dev:    size   erasesize  name\n";
  for (const auto& [index, p] : s.partitions) {
    char row[64];
    // Both numbers are hexadecimal, zero-padded to eight digits and without 0x: eight 128 KiB
    // blocks at index 3 give "mtd3: 00100000 00020000". The name is appended to the string
    // afterwards, so its length is not bound by the row buffer.
    snprintf(row, sizeof row, "mtd%d: %8.8llx %8.8x \"", index,
             static_cast<unsigned long long>(partition_size(s, *p)), s.chip->geometry().block_size());
    text += row + p->name + "\"\n";
  }
  return text;
}

std::shared_ptr<DeviceNode> attribute_node(std::shared_ptr<State> state, std::shared_ptr<Partition> part,
                                           std::string attribute) {
  // The lambda holds shared pointers by value, which keeps the chip and the partition alive for a
  // node that outlasts the NandFlash. The override is looked up at each rendering, so a changed
  // one shows without replacing the node.
  return make_text_node([state, part, attribute] {
    auto it = part->overrides.find(attribute);
    return it != part->overrides.end() ? it->second : live_attribute(*state, *part, attribute);
  });
}

}  // namespace

NandFlash::NandFlash(Board& board, const NandGeometry& geometry)
    : NandFlash(board, std::make_shared<NandChip>(geometry)) {}

NandFlash::NandFlash(Board& board, std::shared_ptr<NandChip> chip) : board_(board), state_(std::make_shared<State>()) {
  state_->chip = std::move(chip);
  state_->kernel = board_.kernel();
  // Captures the shared state and not `this`, because the board may keep the node after this
  // object is gone.
  board_.add_node("/proc/mtd", make_text_node([state = state_] { return proc_mtd_text(*state); }));
}

std::string NandFlash::dev_path(int index) { return "/dev/mtd" + std::to_string(index); }

std::string NandFlash::sysfs_dir(int index) { return "/sys/devices/virtual/mtd/mtd" + std::to_string(index); }

std::span<const char* const> NandFlash::attribute_names() { return kAttributes; }

void NandFlash::add_partition(int index, std::string_view name, uint32_t first_block, uint32_t block_count,
                              Access access) {
  const NandGeometry& g = state_->chip->geometry();
  if (index < 0 || state_->partitions.count(index)) throw std::invalid_argument("MTD index in use");
  // Compares with the blocks left after first_block instead of adding the two, as a sum could wrap
  // in 32 bits. The middle test runs first so that the subtraction cannot wrap either. On 256
  // blocks, first 250 with count 8 is refused, since only 6 are left.
  if (block_count == 0 || first_block >= g.block_count || block_count > g.block_count - first_block) {
    throw std::invalid_argument("partition off the chip");
  }
  auto part = std::make_shared<Partition>();
  part->index = index;
  part->name = std::string(name);
  part->first_block = first_block;
  part->block_count = block_count;
  part->writable = access == Access::kWritable;
  // The map, the device node and the attribute nodes share this one object, so later changes to
  // its counters or overrides are seen by all of them.
  state_->partitions[index] = part;
  board_.add_node(dev_path(index), make_mtd_node(state_, part));
  for (const char* attribute : kAttributes) {
    board_.add_node(sysfs_dir(index) + "/" + attribute, attribute_node(state_, part, attribute));
  }
}

NandFlash::Partition& NandFlash::partition(int index) const {
  auto it = state_->partitions.find(index);
  if (it == state_->partitions.end()) throw std::invalid_argument("no such MTD partition");
  return *it->second;
}

void NandFlash::set_attribute(int index, std::string_view attribute, std::string_view text) {
  // Throws for an unknown index before anything changes, which also means the map lookup by index
  // further down finds an existing entry and never inserts an empty one.
  Partition& part = partition(index);
  part.overrides[std::string(attribute)] = std::string(text);
  // The node renders the override at every read; it is shown once (a fuzz
  // target sets the same attributes at every input), and again only after
  // remove_attribute.
  const std::string path = sysfs_dir(index) + "/" + std::string(attribute);
  if (!board_.exists(path)) {
    board_.add_node(path, attribute_node(state_, state_->partitions[index], std::string(attribute)));
  }
}

void NandFlash::remove_attribute(int index, std::string_view attribute) {
  // The override goes together with the node, so an attribute set again later starts from its new
  // text alone.
  partition(index).overrides.erase(std::string(attribute));
  board_.remove_node(sysfs_dir(index) + "/" + std::string(attribute));
}

void NandFlash::set_proc_mtd(std::string_view text) { state_->proc_mtd_override = std::string(text); }

mtd_ecc_stats NandFlash::ecc_stats(int index) const { return stats_of(*state_, partition(index)); }

// Replaces the counts instead of adding to them; they then serve as the base for this boot until
// reboot() zeroes them.
void NandFlash::start_counters(int index, uint32_t corrected, uint32_t failed, uint32_t marked_again) {
  Partition& part = partition(index);
  part.corrected = corrected;
  part.failed = failed;
  part.marked_again = marked_again;
}

void NandFlash::reboot() {
  // Power comes back before the scan, because a chip without power fails its operations with EIO.
  state_->chip->power_on();
  state_->chip->scan_bad_blocks();
  // Open descriptors are not touched here; the shared boot number now differs from the one they
  // were opened under.
  ++state_->boot;
  for (auto& [index, part] : state_->partitions) {
    part->corrected = 0;
    part->failed = 0;
    part->marked_again = 0;
  }
}

}  // namespace kqhal::sim
