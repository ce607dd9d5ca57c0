/*
 * Splits node names into kind and unit character, and builds node and sysfs paths from the same
 * two parts. Validation rests on the parser and adds the checks for range and trailing text. The
 * path writers share one truncation test, so a false result means that the text in the buffer is
 * incomplete.
 */
#include "block/node_names.h"

#include <stdio.h>
#include <string.h>

#include <string_view>

#include "core/text.h"

namespace kqhal::block {
namespace {

constexpr std::string_view kDiskPrefix = "/dev/sd";
constexpr std::string_view kCardPrefix = "/dev/mmcblk";
static_assert(kDiskPrefix.size() == kDiskUnitAt && kCardPrefix.size() == kCardUnitAt);

// snprintf returns the full length without the terminator: "/dev/sda" gives 8, which fits a cap of
// 9 but not one of 8.
bool fits(int written, size_t cap) { return written >= 0 && static_cast<size_t>(written) < cap; }

}  // namespace

NodeName parse_node_name(const char* name) {
  NodeName n;
  size_t unit_at = 0;
  if (core::starts_with(name, kDiskPrefix)) {
    n.kind = NodeKind::kDisk;
    unit_at = kDiskUnitAt;
  } else if (core::starts_with(name, kCardPrefix)) {
    n.kind = NodeKind::kCard;
    unit_at = kCardUnitAt;
  } else {
    return n;
  }
  // The matched prefix proves that this index is at worst the terminator.
  n.has_unit = name[unit_at] != '\0';
  n.unit = name[unit_at];
  return n;
}

bool is_valid_node_name(const char* name) {
  NodeName n = parse_node_name(name);
  if (!n.has_unit) return false;
  const size_t unit_at = n.kind == NodeKind::kDisk ? kDiskUnitAt : kCardUnitAt;
  // Partitions are refused here: "/dev/sda1" has '1' at index 8.
  if (name[unit_at + 1] != '\0') return false;
  if (n.kind == NodeKind::kDisk) return n.unit >= 'a' && n.unit <= 'z';
  return n.unit >= '0' && n.unit <= '9';
}

bool disk_node_path(char letter, char* out, size_t cap) {
  return fits(snprintf(out, cap, "%.*s%c", static_cast<int>(kDiskPrefix.size()), kDiskPrefix.data(), letter), cap);
}

bool node_path(NodeKind kind, char unit, char* out, size_t cap) {
  // Every kind except kCard, kOther included, gets the disk prefix.
  const std::string_view prefix = kind == NodeKind::kCard ? kCardPrefix : kDiskPrefix;
  return fits(snprintf(out, cap, "%.*s%c", static_cast<int>(prefix.size()), prefix.data(), unit), cap);
}

bool device_block_entry(NodeKind kind, char unit, char* out, size_t cap) {
  return fits(snprintf(out, cap, "block/%s%c", kind == NodeKind::kCard ? "mmcblk" : "sd", unit), cap);
}

bool block_link_path(NodeKind kind, char unit, char* out, size_t cap) {
  const char* folder = kind == NodeKind::kCard ? "mmcblk" : "sd";
  return fits(snprintf(out, cap, "%s%s%c", kBlockFolder, folder, unit), cap);
}

bool disk_attribute_path(char letter, const char* attribute, char* out, size_t cap) {
  return fits(snprintf(out, cap, "%ssd%c/device/%s", kBlockFolder, letter, attribute), cap);
}

}  // namespace kqhal::block
