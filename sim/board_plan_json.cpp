/*
 * Converts a board description between its JSON text and a BoardFile, refusing whatever a board
 * cannot hold. parse_board_json parses the text, reads the members through Fields and the typed
 * readers, which check type and simple range, and ends with check_plan, which checks sizes and how
 * fields relate. board_json goes the other way and does not call check_plan itself. Faults are
 * thrown as BoardPlanError at the first one found, so a caller gets either a complete BoardFile or
 * one message that names a field.
 */
#include "sim/board_plan_json.h"

#include <stdint.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

namespace kqhal::sim {
namespace {

using nlohmann::json;

// ---- limits of what a board can hold ------------------------------------------

constexpr uint32_t kMaxNandBlocks = 16384;  // 2 GiB of 128 KiB blocks: MTD offsets are 32-bit
constexpr int kMaxMtdIndex = 254;           // the MTD layer answers 255 for "no partition"
// The message in check_plan spells this limit out as a digit, so the two must change together.
constexpr int kMaxHubPort = 4;
// check_disk writes this number out in its message as well.
constexpr size_t kMaxModelChars = 40;       // the ATA model field
constexpr size_t kMaxNameChars = 63;
constexpr uint32_t kMaxSectorSize = 65536;

// Being [[noreturn]] lets whole end on a refusal without a return statement, and lets readers use
// a value straight after its check.
[[noreturn]] void refuse(const std::string& field, const std::string& why) {
  throw BoardPlanError("\"" + field + "\" " + why);
}

// ---- reading one field ----------------------------------------------------------

// The members of an object, with the path that names them in messages.
class Fields {
 public:
  // Unknown members are refused here, before one is read, so a misspelt optional field is reported
  // and not silently ignored.
  Fields(const json& value, std::string path, std::initializer_list<const char*> known) : path_(std::move(path)) {
    if (!value.is_object()) refuse(name(), "must be an object, not " + shown(value));
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string& key = it.key();
      if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; })) {
        refuse(of(key), "is not a field of a board description");
      }
    }
    // Points into the caller's JSON, which must outlive this object. A refusal above throws, so a
    // constructed Fields has a pointer that is not null.
    object_ = &value;
  }

  // With the path "usb", the key "sectors" becomes "usb.sectors"; with an empty path it stays
  // "sectors".
  std::string of(std::string_view key) const { return path_.empty() ? std::string(key) : path_ + "." + std::string(key); }
  bool has(const char* key) const { return object_->contains(key); }
  // The member `key`; a missing one is refused.
  const json& at(const char* key) const {
    auto it = object_->find(key);
    if (it == object_->end()) refuse(of(key), "is missing");
    return *it;
  }

  // Texts, lists and objects are named by kind, so their contents do not fill the message; numbers
  // are shown as they are.
  static std::string shown(const json& value) {
    switch (value.type()) {
      case json::value_t::null: return "null";
      case json::value_t::boolean: return "a true or false";
      case json::value_t::string: return "a text";
      case json::value_t::array: return "a list";
      case json::value_t::object: return "an object";
      default: return value.dump();
    }
  }

 private:
  // The top object has an empty path, which would leave a message with no subject.
  std::string name() const { return path_.empty() ? "board description" : path_; }
  std::string path_;
  const json* object_ = nullptr;
};

// A whole number in [lo, hi]: a JSON integer, never a fraction or a number
// written with an exponent, which would not convert exactly.
template <typename T>
T whole(const json& value, const std::string& field, T lo = std::numeric_limits<T>::min(),
        T hi = std::numeric_limits<T>::max()) {
  const std::string range = "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
  // The parser stores an integer without a minus sign as unsigned, so this branch takes zero and
  // up, even when T is signed.
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    // The comparison is made in 64 bits, before the narrowing cast. The lo > 0 test matters for a
    // signed T: a negative lo cast to uint64_t would become huge and refuse every ordinary value.
    // With lo at -5 and v at 3, the second half is skipped and 3 passes.
    if (v > static_cast<uint64_t>(hi) || (lo > 0 && v < static_cast<uint64_t>(lo))) {
      refuse(field, range + ", not " + value.dump());
    }
    return static_cast<T>(v);
  }
  // is_number_integer is true for unsigned values too, so this test has to follow the one above.
  if (value.is_number_integer()) {  // negative
    const int64_t v = value.get<int64_t>();
    // For an unsigned T the range check is compiled out and a negative number goes straight to the
    // refusal, as -1 does for a uint32_t.
    if constexpr (std::is_signed_v<T>) {
      if (v >= static_cast<int64_t>(lo) && v <= static_cast<int64_t>(hi)) return static_cast<T>(v);
    }
    refuse(field, range + ", not " + value.dump());
  }
  // Numbers such as 512.0 and 1e3 end here because the parser stores them as floating point, as it
  // does an integer too large for 64 bits.
  refuse(field, range + ", not " + Fields::shown(value));
}

bool boolean(const json& value, const std::string& field) {
  // The numbers 0 and 1 are refused too; nothing is converted to a truth value.
  if (!value.is_boolean()) refuse(field, "must be true or false, not " + Fields::shown(value));
  return value.get<bool>();
}

// A text of printable ASCII characters, at most `most` of them, without
// the characters in `banned`.
std::string text(const json& value, const std::string& field, size_t most, std::string_view banned = "") {
  if (!value.is_string()) refuse(field, "must be a text, not " + Fields::shown(value));
  const std::string& s = value.get_ref<const std::string&>();
  // The length is counted before the characters are looked at, so a text that breaks both rules is
  // reported as too long.
  if (s.size() > most) refuse(field, "must be at most " + std::to_string(most) + " characters long");
  for (char c : s) {
    // Where char is signed, bytes above 0x7f are negative and caught by the first test; where it
    // is unsigned, the second catches them. UTF-8 beyond ASCII is therefore refused on either kind
    // of platform.
    if (c < 0x20 || c > 0x7e || banned.find(c) != std::string_view::npos) {
      refuse(field, "must be printable characters" + std::string(banned.empty() ? "" : " without " + std::string(banned)));
    }
  }
  return s;
}

// A module's kernel name: letters, digits, '_' and '-' (it names a folder
// under /sys/module).
std::string module_name(const std::string& name, const std::string& field) {
  // The cast to unsigned char is needed because isalnum is undefined for negative values other
  // than EOF. The name is handed back unchanged, so the call can stand inside an expression.
  if (name.empty() || name.size() > kMaxNameChars ||
      !std::all_of(name.begin(), name.end(), [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; })) {
    refuse(field, "must be a module name of letters, digits, '_' and '-'");
  }
  return name;
}

// Each element gets its own path, so a fault in the third entry of "usb.failing_reads" is reported
// at "usb.failing_reads[2]". An empty list is accepted and gives an empty vector.
template <typename T>
std::vector<T> whole_list(const json& value, const std::string& field, T lo = std::numeric_limits<T>::min(),
                          T hi = std::numeric_limits<T>::max()) {
  if (!value.is_array()) refuse(field, "must be a list, not " + Fields::shown(value));
  std::vector<T> out;
  for (size_t i = 0; i < value.size(); ++i) out.push_back(whole<T>(value[i], field + "[" + std::to_string(i) + "]", lo, hi));
  return out;
}

// ---- the plan's parts -----------------------------------------------------------

DiskPlan disk_of(const json& value, const std::string& path) {
  // An optional member that is left out keeps the value DiskPlan starts with. The two sizes are
  // required, but here they need only fit their types: a sector_size of 1000 gets through and is
  // refused later by check_disk.
  Fields f(value, path, {"sector_size", "sectors", "model", "present", "failing_reads", "failing_writes"});
  DiskPlan d;
  d.sector_size = whole<uint32_t>(f.at("sector_size"), f.of("sector_size"));
  d.sectors = whole<uint64_t>(f.at("sectors"), f.of("sectors"));
  if (f.has("model")) d.model = text(f.at("model"), f.of("model"), kMaxModelChars);
  if (f.has("present")) d.present = boolean(f.at("present"), f.of("present"));
  if (f.has("failing_reads")) d.failing_reads = whole_list<uint64_t>(f.at("failing_reads"), f.of("failing_reads"));
  if (f.has("failing_writes")) d.failing_writes = whole_list<uint64_t>(f.at("failing_writes"), f.of("failing_writes"));
  return d;
}

PartitionPlan partition_of(const json& value, const std::string& path) {
  Fields f(value, path, {"index", "name", "first_block", "block_count", "read_only"});
  PartitionPlan p;
  // The range is applied at once, while a duplicate index shows only when check_plan sees all the
  // partitions.
  p.index = whole<int>(f.at("index"), f.of("index"), 0, kMaxMtdIndex);
  // A double quote is banned in the name. An empty name passes here and is refused by check_plan.
  p.name = text(f.at("name"), f.of("name"), kMaxNameChars, "\"");
  p.first_block = whole<uint32_t>(f.at("first_block"), f.of("first_block"));
  p.block_count = whole<uint32_t>(f.at("block_count"), f.of("block_count"));
  if (f.has("read_only")) p.read_only = boolean(f.at("read_only"), f.of("read_only"));
  return p;
}

// Writes the optional members as well. Each key must also stand in disk_of's list of known
// members, or parse_board_json would refuse what board_json wrote.
json disk_json(const DiskPlan& d) {
  return json{{"sector_size", d.sector_size}, {"sectors", d.sectors},           {"model", d.model},
              {"present", d.present},         {"failing_reads", d.failing_reads}, {"failing_writes", d.failing_writes}};
}

// The keys must match partition_of's list in the same way.
json partition_json(const PartitionPlan& p) {
  return json{{"index", p.index}, {"name", p.name}, {"first_block", p.first_block},
              {"block_count", p.block_count}, {"read_only", p.read_only}};
}

// ---- what a plan must hold beyond its types --------------------------------------

void check_disk(const DiskPlan& d, const std::string& path) {
  // For a power of two, the number below it has none of its bits: 512 & 511 is 0, but 1536 & 1535
  // is 1024. The lower bound also keeps zero away from the divisions that follow.
  if (d.sector_size < 512 || d.sector_size > kMaxSectorSize || (d.sector_size & (d.sector_size - 1)) != 0) {
    refuse(path + ".sector_size", "must be a power of two from 512 to " + std::to_string(kMaxSectorSize));
  }
  // Dividing the limit avoids a product that could overflow. With 512-byte sectors the most is
  // 18014398509481983, which is 2^54 - 1.
  if (d.sectors == 0 || d.sectors > uint64_t{INT64_MAX} / d.sector_size) {
    refuse(path + ".sectors", "must be from 1 to " + std::to_string(uint64_t{INT64_MAX} / d.sector_size) +
                                  " (a disk's bytes fit a signed 64-bit position)");
  }
  // A plan read from JSON had this length checked by text; one built in code meets the check here.
  if (d.model.size() > kMaxModelChars) refuse(path + ".model", "must be at most 40 characters long");
}

void check_blocks(const std::vector<uint32_t>& blocks, uint32_t nand_blocks, const std::string& field) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i] >= nand_blocks) {
      refuse(field + "[" + std::to_string(i) + "]", "must be a block of the chip, below nand_blocks (" +
                                                        std::to_string(nand_blocks) + ")");
    }
  }
}

}  // namespace

// Takes any BoardPlan, parsed or built in code, and so repeats limits the readers already applied.
// The order matters: nand_blocks has to be known good before partitions and block lists are
// measured against it.
void check_plan(const BoardPlan& plan) {
  check_disk(plan.sata, "sata");
  check_disk(plan.usb, "usb");
  check_disk(plan.cards[0], "cards[0]");
  check_disk(plan.cards[1], "cards[1]");
  check_disk(plan.mmc, "mmc");
  if (plan.cards[1].sector_size != plan.cards[0].sector_size) {
    refuse("cards[1].sector_size", "must equal cards[0].sector_size: the reader's two slots take cards of one size");
  }
  if (plan.cards[1].sectors != plan.cards[0].sectors) {
    refuse("cards[1].sectors", "must equal cards[0].sectors: the reader's two slots take cards of one size");
  }
  // Each port is paired with its field name so that one loop can name the port at fault.
  for (auto [port, field] : {std::pair{plan.usb_hub_port, "usb_hub_port"}, std::pair{plan.reader_hub_port, "reader_hub_port"}}) {
    if (port < 0 || port > kMaxHubPort) refuse(field, "must be a hub port from 0 to 4");
  }
  if (plan.nand_blocks == 0 || plan.nand_blocks > kMaxNandBlocks) {
    refuse("nand_blocks", "must be from 1 to " + std::to_string(kMaxNandBlocks));
  }
  std::set<int> indexes;
  for (size_t i = 0; i < plan.partitions.size(); ++i) {
    const PartitionPlan& p = plan.partitions[i];
    const std::string path = "partitions[" + std::to_string(i) + "]";
    if (p.index < 0 || p.index > kMaxMtdIndex) refuse(path + ".index", "must be an MTD number from 0 to 254");
    // insert reports false when the number is already in the set. If partitions[0] and
    // partitions[1] both have index 3, the fault is put on partitions[1].index.
    if (!indexes.insert(p.index).second) refuse(path + ".index", "is the number of an earlier partition");
    if (p.name.empty()) refuse(path + ".name", "must not be empty");
    if (p.block_count == 0) refuse(path + ".block_count", "must be at least 1");
    // The start is tested first, so the subtraction cannot go below zero, and no sum is formed
    // that could wrap. With 1024 blocks and first_block 1000, a block_count of 24 fits and 25 does
    // not.
    if (p.first_block >= plan.nand_blocks || p.block_count > plan.nand_blocks - p.first_block) {
      refuse(path, "must lie on the chip's " + std::to_string(plan.nand_blocks) + " blocks");
    }
  }
  check_blocks(plan.failing_erases, plan.nand_blocks, "failing_erases");
  check_blocks(plan.factory_bad_blocks, plan.nand_blocks, "factory_bad_blocks");
  for (const auto& [module, version] : plan.module_versions) {
    // These two calls are made for their refusals; the returned strings are dropped. The version
    // is wrapped in a json value because text takes one.
    module_name(module, "module_versions." + module);
    text(json(version), "module_versions." + module, kMaxNameChars);
  }
}

std::string board_json(const BoardFile& file) {
  const BoardPlan& s = file.plan;
  // Starts as an explicit array because a default json is null: a plan without partitions would be
  // written as null, which parse_board_json refuses.
  json partitions = json::array();
  for (const PartitionPlan& p : s.partitions) partitions.push_back(partition_json(p));
  // A key added here must also join the list of known members in parse_board_json, or the written
  // text could not be read back.
  json j{{"format", kBoardFormat},
         {"sata", disk_json(s.sata)},
         {"usb_hub_port", s.usb_hub_port},
         {"usb", disk_json(s.usb)},
         {"reader_hub_port", s.reader_hub_port},
         {"cards", json::array({disk_json(s.cards[0]), disk_json(s.cards[1])})},
         {"mmc", disk_json(s.mmc)},
         {"nand_blocks", s.nand_blocks},
         {"partitions", partitions},
         {"failing_erases", s.failing_erases},
         {"factory_bad_blocks", s.factory_bad_blocks},
         {"module_versions", s.module_versions},
         {"kernel_build", s.kernel_build},
         {"loaded_modules", file.loaded_modules}};
  return j.dump(2) + "\n";
}

BoardFile parse_board_json(const std::string& source) {
  json j;
  try {
    j = json::parse(source);
  } catch (const json::exception& e) {
    // The parser's own text says where it stopped ("syntax error while
    // parsing value - invalid literal; last read: ...").
    std::string why = e.what();
    // The library's messages open with a tag such as "[json.exception.parse_error.101] ". Cutting
    // two characters past the bracket leaves just the readable part; a message without a tag is
    // kept whole.
    const size_t tag = why.find("] ");
    throw BoardPlanError("is not JSON: " + (tag == std::string::npos ? why : why.substr(tag + 2)));
  }
  Fields f(j, "", {"format", "sata", "usb_hub_port", "usb", "reader_hub_port", "cards", "mmc", "nand_blocks",
                   "partitions", "failing_erases", "factory_bad_blocks", "module_versions", "kernel_build",
                   "loaded_modules"});
  // Tested apart from at(), which would say just that the field is missing and not what to do
  // about it.
  if (!f.has("format")) {
    throw BoardPlanError("has no \"format\": the board was made by an earlier kqhal; make it again with kqhal sim init");
  }
  // Any int is let through, so that every other format number gets the same message from the
  // comparison below.
  const int format = whole<int>(f.at("format"), "format");
  if (format != kBoardFormat) refuse("format", "must be " + std::to_string(kBoardFormat) + ", the layout this kqhal keeps");
  BoardFile file;
  BoardPlan& s = file.plan;
  s.sata = disk_of(f.at("sata"), "sata");
  s.usb_hub_port = whole<int>(f.at("usb_hub_port"), "usb_hub_port", 0, kMaxHubPort);
  s.usb = disk_of(f.at("usb"), "usb");
  s.reader_hub_port = whole<int>(f.at("reader_hub_port"), "reader_hub_port", 0, kMaxHubPort);
  const json& cards = f.at("cards");
  // The count must be settled before cards[0] and cards[1] are used, since indexing a const JSON
  // array past its end is undefined.
  if (!cards.is_array() || cards.size() != 2) refuse("cards", "must be a list of the reader's 2 slots");
  s.cards = {disk_of(cards[0], "cards[0]"), disk_of(cards[1], "cards[1]")};
  s.mmc = disk_of(f.at("mmc"), "mmc");
  s.nand_blocks = whole<uint32_t>(f.at("nand_blocks"), "nand_blocks", 1, kMaxNandBlocks);
  const json& partitions = f.at("partitions");
  if (!partitions.is_array()) refuse("partitions", "must be a list, not " + Fields::shown(partitions));
  // Drops whatever partitions a default BoardPlan may hold, so the plan has just those in the
  // text.
  s.partitions.clear();
  for (size_t i = 0; i < partitions.size(); ++i) {
    s.partitions.push_back(partition_of(partitions[i], "partitions[" + std::to_string(i) + "]"));
  }
  // A missing list means no such blocks, whatever a default BoardPlan holds.
  s.failing_erases = f.has("failing_erases") ? whole_list<uint32_t>(f.at("failing_erases"), "failing_erases")
                                             : std::vector<uint32_t>();
  s.factory_bad_blocks = f.has("factory_bad_blocks")
                             ? whole_list<uint32_t>(f.at("factory_bad_blocks"), "factory_bad_blocks")
                             : std::vector<uint32_t>();
  // The member is required, but an empty object will do when no versions are to be set.
  const json& versions = f.at("module_versions");
  if (!versions.is_object()) refuse("module_versions", "must be an object, not " + Fields::shown(versions));
  s.module_versions.clear();
  for (const auto& [module, version] : versions.items()) {
    const std::string field = "module_versions." + module;
    s.module_versions[module_name(module, field)] = text(version, field, kMaxNameChars);
  }
  s.kernel_build = whole<uint32_t>(f.at("kernel_build"), "kernel_build");
  if (f.has("loaded_modules")) {
    const json& loaded = f.at("loaded_modules");
    if (!loaded.is_array()) refuse("loaded_modules", "must be a list, not " + Fields::shown(loaded));
    for (size_t i = 0; i < loaded.size(); ++i) {
      const std::string field = "loaded_modules[" + std::to_string(i) + "]";
      // text checks type, length and characters before module_name narrows the set. The order of
      // the list is kept.
      file.loaded_modules.push_back(module_name(text(loaded[i], field, kMaxNameChars), field));
    }
  }
  // Comes last because it compares fields with each other, such as the two cards, or partitions
  // with nand_blocks. loaded_modules lies outside the plan and has been checked in the loop above.
  check_plan(s);
  return file;
}

}  // namespace kqhal::sim
