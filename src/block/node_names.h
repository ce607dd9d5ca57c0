// The kernel node names of the board's storage and the sysfs paths derived
// from them. This module owns that grammar; no other file spells
// "/dev/sd", "/dev/mmcblk" or a "/sys/block" path.
//
//   disk node  "/dev/sd"     + one letter  ('a' to 'z'): a SCSI disk or card-reader LUN
//   card node  "/dev/mmcblk" + one digit   ('0' to '9'): a card on the on-chip MMC controller
//   "/sys/block/sd<letter>", "/sys/block/mmcblk<digit>": the node's link into /sys/devices
//   "/sys/block/sd<letter>/device/<attribute>": a SCSI disk's vendor, model, timeout, ...
#pragma once

#include <stddef.h>

namespace kqhal::block {

enum class NodeKind { kOther, kDisk, kCard };

// What a name's prefix makes of it, and the character after the prefix (the
// disk letter or card digit) when the name has one there. Nothing past that
// character is read, so a short name is never overrun.
struct NodeName {
  NodeKind kind = NodeKind::kOther;
  bool has_unit = false;  // a character follows the prefix
  char unit = 0;          // that character, unchecked
};
NodeName parse_node_name(const char* name);

// A whole, exact node name: a disk prefix and a letter, or a card prefix and
// a digit, and nothing after.
bool is_valid_node_name(const char* name);

// Lengths of the two prefixes: the unit character stands at this index.
inline constexpr size_t kDiskUnitAt = 7;
inline constexpr size_t kCardUnitAt = 11;

// Paths. Each writes a terminated text of at most `cap` bytes into `out` and
// returns false when it would not fit.
bool disk_node_path(char letter, char* out, size_t cap);                 // "/dev/sd<letter>"
bool node_path(NodeKind kind, char unit, char* out, size_t cap);         // "/dev/sd<l>" or "/dev/mmcblk<d>"
// The block entry under a device's sysfs directory: "block/sd<l>" or
// "block/mmcblk<d>" (what a /sys/block link ends with).
bool device_block_entry(NodeKind kind, char unit, char* out, size_t cap);
bool block_link_path(NodeKind kind, char unit, char* out, size_t cap);   // "/sys/block/sd<l>" or ".../mmcblk<d>"
bool disk_attribute_path(char letter, const char* attribute, char* out, size_t cap);
// The folder a link's relative target ("../devices/...") is resolved from.
inline constexpr char kBlockFolder[] = "/sys/block/";

}  // namespace kqhal::block
