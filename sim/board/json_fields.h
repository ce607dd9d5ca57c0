// Strict reading of a board description (board.json), as for any text from
// outside: every field has its JSON type and a value the board can hold (a
// whole number in range, never a fraction or an exponent too large for the
// field), unknown fields are refused, and the first fault found is named
// by its path ("usb.sectors", "disks[1].test_unit_ready.sense"). Shared by
// the two kinds of description (sim/board/board_plan_json.h).
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sim/board/board_plan_json.h"

namespace kqhal::sim::json_fields {

using nlohmann::json;

// Throws BoardPlanError: "\"field\" why".
[[noreturn]] void refuse(const std::string& field, const std::string& why);

// How a value is named in a message: "a text", "a list", or the number.
std::string shown(const json& value);

// The members of an object, with the path that names them in messages.
class Fields {
 public:
  // Refuses a value that is not an object, or that has a member not in
  // `known`.
  Fields(const json& value, std::string path, std::initializer_list<const char*> known);

  // "path.key", or "key" at the top.
  std::string of(std::string_view key) const;
  bool has(const char* key) const { return object_->contains(key); }
  // The member `key`; a missing one is refused.
  const json& at(const char* key) const;

 private:
  std::string path_;
  const json* object_ = nullptr;
};

// A whole number in [lo, hi]: a JSON integer, never a fraction or a number
// written with an exponent, which would not convert exactly.
template <typename T>
T whole(const json& value, const std::string& field, T lo = std::numeric_limits<T>::min(),
        T hi = std::numeric_limits<T>::max()) {
  const std::string range = "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(hi) || (lo > 0 && v < static_cast<uint64_t>(lo))) {
      refuse(field, range + ", not " + value.dump());
    }
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {  // negative
    const int64_t v = value.get<int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (v >= static_cast<int64_t>(lo) && v <= static_cast<int64_t>(hi)) return static_cast<T>(v);
    }
    refuse(field, range + ", not " + value.dump());
  }
  refuse(field, range + ", not " + shown(value));
}

template <typename T>
std::vector<T> whole_list(const json& value, const std::string& field, T lo = std::numeric_limits<T>::min(),
                          T hi = std::numeric_limits<T>::max()) {
  if (!value.is_array()) refuse(field, "must be a list, not " + shown(value));
  std::vector<T> out;
  for (size_t i = 0; i < value.size(); ++i) out.push_back(whole<T>(value[i], field + "[" + std::to_string(i) + "]", lo, hi));
  return out;
}

bool boolean(const json& value, const std::string& field);

// A text of printable ASCII characters, at most `most` of them, without
// the characters in `banned`.
std::string text(const json& value, const std::string& field, size_t most, std::string_view banned = "");

// Any text of at most `most` bytes, control characters included (a file's
// or a command's output as captured).
std::string any_text(const json& value, const std::string& field, size_t most);

// Bytes written as hexadecimal digits, two a byte, at most `most` bytes.
std::vector<uint8_t> hex_bytes(const json& value, const std::string& field, size_t most);
std::string hex_of(const std::vector<uint8_t>& bytes);

// A module's kernel name: letters, digits, '_' and '-' (it names a folder
// under /sys/module).
std::string module_name(const std::string& name, const std::string& field);

// A kernel series, "MAJOR.MINOR" exactly ("3.0", "6.12"), of 3.0 or later.
KernelSeries kernel_series(const json& value, const std::string& field);

// ---- what both kinds of board hold beyond the types ----

inline constexpr int kMaxMtdIndex = 254;  // the MTD layer answers 255 for "no partition"
inline constexpr size_t kMaxNameChars = 63;
inline constexpr uint32_t kMaxSectorSize = 65536;

// A disk's logical sector size: a power of two from 512 to kMaxSectorSize.
void check_sector_size(uint32_t sector_size, const std::string& field);
// Chip blocks: each below `chip_blocks`, the value of the field named
// `count_field` ("nand_blocks").
void check_blocks(const std::vector<uint32_t>& blocks, uint32_t chip_blocks, const std::string& field,
                  const char* count_field);
// A partition at `path`: named, of at least one block, on the chip's
// `chip_blocks` blocks.
void check_partition_extent(const std::string& name, uint32_t first_block, uint32_t block_count,
                            uint32_t chip_blocks, const std::string& path);

}  // namespace kqhal::sim::json_fields
