/*
 * Turns the JSON text of a board description into a BoardFile and back. Parsing first reads the
 * "format" number, which selects either the layout of a made board, held as a BoardPlan, or that
 * of a captured board. Field readers check type and range as they go and are handed the field's
 * path, so that a refusal can name it. A made board then passes check_plan(), which judges fields
 * against each other and can also be called on a plan that was built without JSON. The writer
 * emits the layouts the parser accepts, so a key added on one side has to be added on the other.
 */
#include "sim/board/board_plan_json.h"

#include <stdint.h>

#include <algorithm>
#include <set>
#include <string_view>

#include "sim/board/captured_board_json.h"
#include "sim/board/json_fields.h"

namespace kqhal::sim {
namespace {

using namespace json_fields;

// ---- limits of what a board can hold ------------------------------------------

constexpr uint32_t kMaxNandBlocks = 16384;  // 2 GiB of 128 KiB blocks: MTD offsets are 32-bit
// The refusal texts in check_plan() and check_disk() spell out 4 and 40, so a change to this limit
// or the next has to reach them too.
constexpr int kMaxHubPort = 4;
constexpr size_t kMaxModelChars = 40;       // the ATA model field

// ---- the plan's parts -----------------------------------------------------------

DiskPlan disk_of(const json& value, const std::string& path) {
  // This key list, the reads below and disk_json() name the same six keys and have to stay in
  // step.
  Fields f(value, path, {"sector_size", "sectors", "model", "present", "failing_reads", "failing_writes"});
  DiskPlan d;
  d.sector_size = whole<uint32_t>(f.at("sector_size"), f.of("sector_size"));
  d.sectors = whole<uint64_t>(f.at("sectors"), f.of("sectors"));
  // This key and the ones after it are optional; when one is missing, the default of DiskPlan
  // stays.
  if (f.has("model")) d.model = text(f.at("model"), f.of("model"), kMaxModelChars);
  if (f.has("present")) d.present = boolean(f.at("present"), f.of("present"));
  if (f.has("failing_reads")) d.failing_reads = whole_list<uint64_t>(f.at("failing_reads"), f.of("failing_reads"));
  if (f.has("failing_writes")) d.failing_writes = whole_list<uint64_t>(f.at("failing_writes"), f.of("failing_writes"));
  return d;
}

PartitionPlan partition_of(const json& value, const std::string& path) {
  Fields f(value, path, {"index", "name", "first_block", "block_count", "read_only"});
  PartitionPlan p;
  p.index = whole<int>(f.at("index"), f.of("index"), 0, kMaxMtdIndex);
  p.name = text(f.at("name"), f.of("name"), kMaxNameChars, "\"");
  p.first_block = whole<uint32_t>(f.at("first_block"), f.of("first_block"));
  p.block_count = whole<uint32_t>(f.at("block_count"), f.of("block_count"));
  // Optional on reading, though partition_json() writes it every time.
  if (f.has("read_only")) p.read_only = boolean(f.at("read_only"), f.of("read_only"));
  return p;
}

json disk_json(const DiskPlan& d) {
  return json{{"sector_size", d.sector_size}, {"sectors", d.sectors},           {"model", d.model},
              {"present", d.present},         {"failing_reads", d.failing_reads}, {"failing_writes", d.failing_writes}};
}

json partition_json(const PartitionPlan& p) {
  return json{{"index", p.index}, {"name", p.name}, {"first_block", p.first_block},
              {"block_count", p.block_count}, {"read_only", p.read_only}};
}

// ---- what a plan must hold beyond its types --------------------------------------

void check_disk(const DiskPlan& d, const std::string& path) {
  // Comes first because the following lines divide by the sector size, and zero must not reach
  // them.
  check_sector_size(d.sector_size, path + ".sector_size");
  // Dividing the limit avoids a product that could overflow 64 bits. For 512-byte sectors the
  // largest count is 18014398509481983.
  if (d.sectors == 0 || d.sectors > uint64_t{INT64_MAX} / d.sector_size) {
    refuse(path + ".sectors", "must be from 1 to " + std::to_string(uint64_t{INT64_MAX} / d.sector_size) +
                                  " (a disk's bytes fit a signed 64-bit position)");
  }
  // disk_of() applies the same limit while parsing; this covers a plan that was filled in by code.
  if (d.model.size() > kMaxModelChars) refuse(path + ".model", "must be at most 40 characters long");
}

}  // namespace

// Repeats the range tests of the parser, because a caller may hand in a plan that never was JSON,
// and adds the rules that span several fields. Order matters: nand_blocks is judged before the
// partitions and block lists that use it as their bound.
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
  // Pairs each port with its field name, so one test serves both and the refusal still names the
  // right field.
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
    // insert() reports false for a number already in the set. With indexes 0, 1, 0 the refusal
    // names partitions[2], the later of the two.
    if (!indexes.insert(p.index).second) refuse(path + ".index", "is the number of an earlier partition");
    check_partition_extent(p.name, p.first_block, p.block_count, plan.nand_blocks, path);
  }
  check_blocks(plan.failing_erases, plan.nand_blocks, "failing_erases", "nand_blocks");
  for (size_t i = 0; i < plan.failing_programs.size(); ++i) {
    // These entries are page numbers, unlike the block numbers in the lists around them. With 64
    // pages per block, 1024 blocks give 65536 pages, so 65535 is the last one accepted. The
    // product is widened to 64 bits before multiplying.
    const uint64_t pages = uint64_t{plan.nand_blocks} * NandGeometry{}.pages_per_block;
    if (plan.failing_programs[i] >= pages)
      refuse("failing_programs[" + std::to_string(i) + "]",
             "must be a page of the chip, below " + std::to_string(pages) + " (nand_blocks times 64)");
  }
  check_blocks(plan.failing_block_programs, plan.nand_blocks, "failing_block_programs", "nand_blocks");
  // A spread of 0 is accepted while wear is disabled, since the value then goes unused here and
  // board_json() does not write it.
  if (plan.wear.enabled() && plan.wear.spread == 0) refuse("wear.spread", "must be at least 1");
  check_blocks(plan.factory_bad_blocks, plan.nand_blocks, "factory_bad_blocks", "nand_blocks");
  for (const auto& [module, version] : plan.module_versions) {
    module_name(module, "module_versions." + module);
    // Wraps the string as a JSON value so that the parser's own text rules judge it. The result is
    // dropped; the call is made for its refusal.
    text(json(version), "module_versions." + module, kMaxNameChars);
  }
}

std::string board_json(const BoardFile& file) {
  // A captured board takes precedence: when it is set, file.plan is not written at all.
  if (file.captured) {
    json j = captured_board_json(*file.captured);
    // The captured body comes from captured_board_json(); the format number and the module list
    // are added here, because parse_board_json() chooses the layout by the first and BoardFile
    // keeps the second outside the captured board.
    j["format"] = kCapturedBoardFormat;
    j["loaded_modules"] = file.loaded_modules;
    return j.dump(2) + "\n";
  }
  const BoardPlan& s = file.plan;
  // Starts as an explicit empty array. A default json value is null, which a board without
  // partitions would then write and made_board_of() would refuse.
  json partitions = json::array();
  for (const PartitionPlan& p : s.partitions) partitions.push_back(partition_json(p));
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
         {"failing_programs", s.failing_programs},
         {"factory_bad_blocks", s.factory_bad_blocks},
         {"module_versions", s.module_versions},
         {"kernel_build", s.kernel_build},
         {"kernel", s.kernel.name()},
         {"loaded_modules", file.loaded_modules}};
  // Written only when set, so a board made without them reads as before.
  if (!s.failing_block_programs.empty()) j["failing_block_programs"] = s.failing_block_programs;
  // The three numbers stand or fall together: when wear is disabled, a spread or seed that was set
  // is not saved either.
  if (s.wear.enabled()) j["wear"] = {{"endurance", s.wear.endurance}, {"spread", s.wear.spread}, {"seed", s.wear.seed}};
  return j.dump(2) + "\n";
}

namespace {

json parsed(const std::string& source) {
  try {
    return json::parse(source);
  } catch (const json::exception& e) {
    // The parser's own text says where it stopped ("syntax error while
    // parsing value - invalid literal; last read: ...").
    std::string why = e.what();
    // The library starts its messages with a bracketed tag, as in
    // "[json.exception.parse_error.101] parse error at ...". The text after the first "] " is
    // kept, hence the + 2; without a tag the whole message is used.
    const size_t tag = why.find("] ");
    throw BoardPlanError("is not JSON: " + (tag == std::string::npos ? why : why.substr(tag + 2)));
  }
}

// Serves both layouts. A missing key gives an empty list; otherwise the order and any repeats in
// the file are kept.
std::vector<std::string> loaded_modules_of(const Fields& f) {
  std::vector<std::string> names;
  if (!f.has("loaded_modules")) return names;
  const json& loaded = f.at("loaded_modules");
  if (!loaded.is_array()) refuse("loaded_modules", "must be a list, not " + shown(loaded));
  for (size_t i = 0; i < loaded.size(); ++i) {
    const std::string field = "loaded_modules[" + std::to_string(i) + "]";
    names.push_back(module_name(text(loaded[i], field, kMaxNameChars), field));
  }
  return names;
}

BoardFile made_board_of(const json& j) {
  Fields f(j, "", {"format", "sata", "usb_hub_port", "usb", "reader_hub_port", "cards", "mmc", "nand_blocks",
                   "partitions", "failing_erases", "failing_programs", "failing_block_programs", "factory_bad_blocks",
                   "wear", "module_versions", "kernel_build", "kernel", "loaded_modules"});
  BoardFile file;
  BoardPlan& s = file.plan;
  s.sata = disk_of(f.at("sata"), "sata");
  s.usb_hub_port = whole<int>(f.at("usb_hub_port"), "usb_hub_port", 0, kMaxHubPort);
  s.usb = disk_of(f.at("usb"), "usb");
  s.reader_hub_port = whole<int>(f.at("reader_hub_port"), "reader_hub_port", 0, kMaxHubPort);
  const json& cards = f.at("cards");
  // The size has to be settled before cards[0] and cards[1] are read, because indexing a const
  // JSON array past its end is undefined.
  if (!cards.is_array() || cards.size() != 2) refuse("cards", "must be a list of the reader's 2 slots");
  s.cards = {disk_of(cards[0], "cards[0]"), disk_of(cards[1], "cards[1]")};
  s.mmc = disk_of(f.at("mmc"), "mmc");
  s.nand_blocks = whole<uint32_t>(f.at("nand_blocks"), "nand_blocks", 1, kMaxNandBlocks);
  const json& partitions = f.at("partitions");
  if (!partitions.is_array()) refuse("partitions", "must be a list, not " + shown(partitions));
  // The file's list replaces whatever a default BoardPlan holds instead of adding to it;
  // module_versions below is treated the same way.
  s.partitions.clear();
  for (size_t i = 0; i < partitions.size(); ++i) {
    s.partitions.push_back(partition_of(partitions[i], "partitions[" + std::to_string(i) + "]"));
  }
  // A missing list is set to empty here and for the next two, whereas failing_block_programs, wear
  // and kernel keep the plan's default when their key is absent.
  s.failing_erases = f.has("failing_erases") ? whole_list<uint32_t>(f.at("failing_erases"), "failing_erases")
                                             : std::vector<uint32_t>();
  s.failing_programs = f.has("failing_programs") ? whole_list<uint32_t>(f.at("failing_programs"), "failing_programs")
                                                 : std::vector<uint32_t>();
  s.factory_bad_blocks = f.has("factory_bad_blocks")
                             ? whole_list<uint32_t>(f.at("factory_bad_blocks"), "factory_bad_blocks")
                             : std::vector<uint32_t>();
  if (f.has("failing_block_programs"))
    s.failing_block_programs = whole_list<uint32_t>(f.at("failing_block_programs"), "failing_block_programs");
  if (f.has("wear")) {
    // Once "wear" is present, endurance and spread are read with a minimum of 1, so the object
    // cannot be used to write down zeros; only the seed may be left out, and is then 0.
    Fields w(f.at("wear"), "wear", {"endurance", "spread", "seed"});
    s.wear.endurance = whole<uint32_t>(w.at("endurance"), "wear.endurance", 1);
    s.wear.spread = whole<uint32_t>(w.at("spread"), "wear.spread", 1);
    s.wear.seed = w.has("seed") ? whole<uint64_t>(w.at("seed"), "wear.seed") : 0;
  }
  const json& versions = f.at("module_versions");
  if (!versions.is_object()) refuse("module_versions", "must be an object, not " + shown(versions));
  s.module_versions.clear();
  for (const auto& [module, version] : versions.items()) {
    const std::string field = "module_versions." + module;
    s.module_versions[module_name(module, field)] = text(version, field, kMaxNameChars);
  }
  s.kernel_build = whole<uint32_t>(f.at("kernel_build"), "kernel_build");
  if (f.has("kernel")) s.kernel = kernel_series(f.at("kernel"), "kernel");
  file.loaded_modules = loaded_modules_of(f);
  // Runs after the last field is read, because it compares fields with each other.
  check_plan(s);
  return file;
}

BoardFile captured_file_of(const json& j) {
  Fields f(j, "", {"format", "kernel", "disks", "nand", "modules", "control_devices", "refused_files",
                   "loaded_modules"});
  BoardFile file;
  // Setting `captured` is what makes board_json() write this file back in the captured layout. The
  // plan stays at its defaults and check_plan() is not run on it.
  file.captured = captured_board_of(f);
  file.loaded_modules = loaded_modules_of(f);
  return file;
}

}  // namespace

BoardFile parse_board_json(const std::string& source) {
  const json j = parsed(source);
  // Tested before the key lookup: contains() is false for a list or a number too, and the message
  // about an earlier kqhal would then mislead.
  if (!j.is_object()) refuse("board description", "must be an object, not " + shown(j));
  if (!j.contains("format")) {
    throw BoardPlanError("has no \"format\": the board was made by an earlier kqhal; make it again with kqhal sim init");
  }
  // Safe to index only after the contains() test, since operator[] on a const object requires the
  // key to exist.
  const int format = whole<int>(j["format"], "format");
  if (format == kBoardFormat) return made_board_of(j);
  if (format == kCapturedBoardFormat) return captured_file_of(j);
  // Any other number ends here. No value is returned after this call, so the function depends on
  // refuse() not coming back.
  refuse("format", "must be " + std::to_string(kBoardFormat) + " (a board made by kqhal sim init) or " +
                       std::to_string(kCapturedBoardFormat) + " (a captured board), the layouts this kqhal keeps");
}

}  // namespace kqhal::sim
