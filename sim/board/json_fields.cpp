/*
 * Reads single values out of a parsed board description and throws BoardPlanError, naming the
 * field by its path, at the first one that does not fit. A caller wraps a JSON object in Fields,
 * which refuses unknown members at once, then passes at(key) with of(key) to a reader such as text
 * or hex_bytes. The check_ functions work on values already converted and cover rules that a JSON
 * type cannot express. Nothing is kept between calls.
 */
#include "sim/board/json_fields.h"

#include <ctype.h>

#include <algorithm>

namespace kqhal::sim::json_fields {

namespace {

constexpr size_t kMaxModuleNameChars = 63;

// Gives -1 for a character that is no hexadecimal digit, which hex_bytes tests for before it
// shifts.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void refuse(const std::string& field, const std::string& why) { throw BoardPlanError("\"" + field + "\" " + why); }

std::string shown(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a true or false";
    case json::value_t::string: return "a text";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    default: return value.dump();
  }
}

// Keeps a pointer to `value`, not a copy, so the JSON must outlive this object. The pointer is set
// after the checks; a refusal throws first.
Fields::Fields(const json& value, std::string path, std::initializer_list<const char*> known) : path_(std::move(path)) {
  if (!value.is_object()) refuse(path_.empty() ? "board description" : path_, "must be an object, not " + shown(value));
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; })) {
      refuse(of(key), "is not a field of a board description");
    }
  }
  object_ = &value;
}

std::string Fields::of(std::string_view key) const {
  return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

const json& Fields::at(const char* key) const {
  auto it = object_->find(key);
  if (it == object_->end()) refuse(of(key), "is missing");
  return *it;
}

bool boolean(const json& value, const std::string& field) {
  if (!value.is_boolean()) refuse(field, "must be true or false, not " + shown(value));
  return value.get<bool>();
}

std::string text(const json& value, const std::string& field, size_t most, std::string_view banned) {
  const std::string s = any_text(value, field, most);
  for (char c : s) {
    // Bytes above 0x7f are refused whether char is signed or not: as negative numbers they fall
    // below 0x20, as positive ones they exceed 0x7e.
    if (c < 0x20 || c > 0x7e || banned.find(c) != std::string_view::npos) {
      refuse(field, "must be printable characters" + std::string(banned.empty() ? "" : " without " + std::string(banned)));
    }
  }
  return s;
}

std::string any_text(const json& value, const std::string& field, size_t most) {
  if (!value.is_string()) refuse(field, "must be a text, not " + shown(value));
  const std::string& s = value.get_ref<const std::string&>();
  if (s.size() > most) refuse(field, "must be at most " + std::to_string(most) + " characters long");
  return s;
}

std::vector<uint8_t> hex_bytes(const json& value, const std::string& field, size_t most) {
  const std::string s = any_text(value, field, 2 * most);
  // An odd length has to be refused before the loop, which reads s[i + 1]. For "1f" the loop makes
  // 1 << 4 | 15, which is 31; an empty text gives no bytes.
  if (s.size() % 2) refuse(field, "must be bytes in hexadecimal, two digits each");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < s.size(); i += 2) {
    const int high = hex_digit(s[i]), low = hex_digit(s[i + 1]);
    if (high < 0 || low < 0) refuse(field, "must be bytes in hexadecimal, two digits each");
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::string hex_of(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string module_name(const std::string& name, const std::string& field) {
  if (name.empty() || name.size() > kMaxModuleNameChars ||
      !std::all_of(name.begin(), name.end(), [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; })) {
    refuse(field, "must be a module name of letters, digits, '_' and '-'");
  }
  return name;
}

KernelSeries kernel_series(const json& value, const std::string& field) {
  const std::string name = text(value, field, 16);
  const std::optional<KernelSeries> series = KernelSeries::parse(name);
  // The series must also be written back exactly as it was read, so a second spelling of the same
  // series is refused.
  if (!series || series->name() != name) {
    refuse(field, "must be a kernel series from 3.0 on, MAJOR.MINOR (\"3.0\", \"6.12\"), not \"" + name + "\"");
  }
  return *series;
}

void check_sector_size(uint32_t sector_size, const std::string& field) {
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 1536 & 1535 is
  // 1024. Zero would pass that test, but the lower bound stops it.
  if (sector_size < 512 || sector_size > kMaxSectorSize || (sector_size & (sector_size - 1)) != 0) {
    refuse(field, "must be a power of two from 512 to " + std::to_string(kMaxSectorSize));
  }
}

void check_blocks(const std::vector<uint32_t>& blocks, uint32_t chip_blocks, const std::string& field,
                  const char* count_field) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i] >= chip_blocks) {
      refuse(field + "[" + std::to_string(i) + "]", "must be a block of the chip, below " + std::string(count_field) +
                                                        " (" + std::to_string(chip_blocks) + ")");
    }
  }
}

void check_partition_extent(const std::string& name, uint32_t first_block, uint32_t block_count,
                            uint32_t chip_blocks, const std::string& path) {
  if (name.empty()) refuse(path + ".name", "must not be empty");
  if (block_count == 0) refuse(path + ".block_count", "must be at least 1");
  // Subtracting avoids a 32-bit sum that could wrap, and the first test keeps the difference above
  // zero. On 1024 blocks, a partition from block 1000 may have 24 blocks but not 25.
  if (first_block >= chip_blocks || block_count > chip_blocks - first_block) {
    refuse(path, "must lie on the chip's " + std::to_string(chip_blocks) + " blocks");
  }
}

}  // namespace kqhal::sim::json_fields
