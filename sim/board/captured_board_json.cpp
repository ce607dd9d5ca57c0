/*
 * Converts a captured board to JSON and back, and checks that a description is one the model can
 * hold. The writers (the functions ending in _json) and the readers (those ending in _of) mirror
 * each other, so a field added to one side needs its twin on the other, and its name in the
 * reader's Fields list. Readers pass a path such as "disks[1].data[0]" downwards, so that a
 * refusal names the exact field. They check types and simple ranges; rules that tie fields
 * together wait for check_captured, which also serves descriptions made in code.
 */
#include "sim/board/captured_board_json.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "sim/nand/nand_mtd.h"

namespace kqhal::sim {
namespace {

using namespace json_fields;

constexpr size_t kMaxAttributeChars = 127;
constexpr size_t kMaxPathChars = 4096;   // what the library reads of an attribute
constexpr size_t kMaxSenseBytes = 255;       // sb_len_wr is one byte
constexpr size_t kMaxLineChars = 512;        // an lsmod line
constexpr size_t kMaxProcMtdChars = 65536;
// Widened before the shift, as 1 << 32 does not fit an int.
constexpr uint64_t kMaxChipBytes = uint64_t{1} << 32;  // MTD offsets are 32-bit
// The largest errno a Linux system call can return. 0 stands for no error in the fields this
// bounds.
constexpr int kMaxErrno = 4095;

// ---- writing ----------------------------------------------------------------

json reply_json(const RecordedReply& r) {
  return {{"error", r.error},  {"status", r.status}, {"host_status", r.host_status}, {"driver_status", r.driver_status},
          {"sense", hex_of(r.sense)}, {"resid", r.resid}};
}

// Fields every disk has are always written; optional ones appear only when set, and disk_of tells
// the two cases apart by the key's presence. So a bad_sector of 0 is written, while an unset one
// leaves no key. Each pair in `data` becomes a list of two numbers, the form ranges_of expects.
json disk_json(const CapturedDisk& d) {
  json j{{"node", d.node},
         {"sector_size", d.sector_size},
         {"sectors", d.sectors},
         {"open_error", d.open_error},
         {"read_only", d.read_only},
         {"write_protected", d.write_protected},
         {"test_unit_ready", reply_json(d.test_unit_ready)},
         {"unknown_request_error", d.unknown_request_error},
         {"data", d.data}};
  // Exactly one of the two keys is written, as disk_of refuses both together and neither. The
  // array is copied to a vector, the form in which the sense bytes are passed to hex_of too.
  if (d.identify) j["identify"] = hex_of({d.identify->begin(), d.identify->end()});
  else j["identify_refusal"] = reply_json(d.identify_refusal);
  if (d.driver_state) j["driver_state"] = *d.driver_state;
  if (d.bad_sector) j["bad_sector"] = *d.bad_sector;
  if (!d.unreadable_sectors.empty()) j["unreadable_sectors"] = d.unreadable_sectors;
  if (d.dma_alignment) j["dma_alignment"] = *d.dma_alignment;
  return j;
}

json partition_json(const CapturedPartition& p) {
  return {{"index", p.index},
          {"name", p.name},
          {"first_block", p.first_block},
          {"block_count", p.block_count},
          {"read_only", p.read_only},
          {"ecc_corrected", p.ecc_corrected},
          {"ecc_failed", p.ecc_failed},
          {"bad_blocks_counted_again", p.bad_blocks_counted_again},
          {"attributes", p.attributes},
          {"absent_attributes", p.absent_attributes}};
}

// The geometry's numbers lie directly in the "nand" object, and only the spare layout gets an
// object of its own. Left-out proc_mtd and unreadable_pages read back as unset and empty, so a
// description survives the round trip unchanged.
json nand_json(const CapturedNand& n) {
  const NandGeometry& g = n.geometry;
  json partitions = json::array();
  for (const CapturedPartition& p : n.partitions) partitions.push_back(partition_json(p));
  json j{{"page_size", g.page_size},
         {"spare_size", g.spare_size},
         {"pages_per_block", g.pages_per_block},
         {"block_count", g.block_count},
         {"subpage_size", g.subpage_size},
         {"ecc_step_size", g.ecc_step_size},
         {"ecc_strength", g.ecc_strength},
         {"ecc_modelled", g.ecc_modelled},
         {"spare_layout",
          {{"marker_bytes", g.layout.marker_bytes},
           {"free_offset", g.layout.free_offset},
           {"free_length", g.layout.free_length},
           {"ecc_offset", g.layout.ecc_offset}}},
         {"partitions", partitions},
         {"bad_blocks", n.bad_blocks},
         {"bbt_blocks", n.bbt_blocks}};
  if (n.proc_mtd) j["proc_mtd"] = *n.proc_mtd;
  if (!n.unreadable_pages.empty()) j["unreadable_pages"] = n.unreadable_pages;
  return j;
}

// ---- reading ----------------------------------------------------------------

RecordedReply reply_of(const json& value, const std::string& path) {
  Fields f(value, path, {"error", "status", "host_status", "driver_status", "sense", "resid"});
  RecordedReply r;
  r.error = whole<int>(f.at("error"), f.of("error"), 0, kMaxErrno);
  r.status = whole<uint8_t>(f.at("status"), f.of("status"));
  r.host_status = whole<uint16_t>(f.at("host_status"), f.of("host_status"));
  r.driver_status = whole<uint16_t>(f.at("driver_status"), f.of("driver_status"));
  r.sense = hex_bytes(f.at("sense"), f.of("sense"), kMaxSenseBytes);
  r.resid = whole<int>(f.at("resid"), f.of("resid"));
  return r;
}

// Reads [[0, 2048], [4096, 8]] as the pairs {0, 2048} and {4096, 8}. An inner list of another
// length is refused under its own index. Whether a range lies on the disk is left to check_disk,
// which knows the sector count.
std::vector<std::pair<uint64_t, uint64_t>> ranges_of(const json& value, const std::string& path) {
  if (!value.is_array()) refuse(path, "must be a list, not " + shown(value));
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (size_t i = 0; i < value.size(); ++i) {
    const std::string at = path + "[" + std::to_string(i) + "]";
    const std::vector<uint64_t> pair = whole_list<uint64_t>(value[i], at);
    if (pair.size() != 2) refuse(at, "must be a first sector and a count");
    ranges.emplace_back(pair[0], pair[1]);
  }
  return ranges;
}

CapturedDisk disk_of(const json& value, const std::string& path) {
  Fields f(value, path,
           {"node", "sector_size", "sectors", "open_error", "read_only", "write_protected", "test_unit_ready",
            "identify", "identify_refusal", "driver_state", "bad_sector", "unknown_request_error", "data",
            "unreadable_sectors", "dma_alignment"});
  CapturedDisk d;
  d.node = text(f.at("node"), f.of("node"), kMaxNameChars);
  d.sector_size = whole<uint32_t>(f.at("sector_size"), f.of("sector_size"));
  d.sectors = whole<uint64_t>(f.at("sectors"), f.of("sectors"));
  d.open_error = whole<int>(f.at("open_error"), f.of("open_error"), 0, kMaxErrno);
  d.read_only = boolean(f.at("read_only"), f.of("read_only"));
  d.write_protected = boolean(f.at("write_protected"), f.of("write_protected"));
  d.test_unit_ready = reply_of(f.at("test_unit_ready"), f.of("test_unit_ready"));
  // Two equal answers mean both keys or neither, and both cases are refused. From here on, a
  // missing identify means that identify_refusal is there.
  if (f.has("identify") == f.has("identify_refusal")) {
    refuse(f.of("identify"), "must be given, or else identify_refusal (one of them)");
  }
  if (f.has("identify")) {
    const std::vector<uint8_t> data = hex_bytes(f.at("identify"), f.of("identify"), 512);
    // hex_bytes was given 512 as its limit, and this test refuses anything shorter, so the copy
    // below fills the array exactly.
    if (data.size() != 512) refuse(f.of("identify"), "must be the 512 bytes of IDENTIFY DEVICE data");
    d.identify.emplace();
    std::copy(data.begin(), data.end(), d.identify->begin());
  } else {
    d.identify_refusal = reply_of(f.at("identify_refusal"), f.of("identify_refusal"));
  }
  if (f.has("driver_state")) d.driver_state = whole<int>(f.at("driver_state"), f.of("driver_state"));
  if (f.has("bad_sector")) d.bad_sector = whole<uint64_t>(f.at("bad_sector"), f.of("bad_sector"));
  d.unknown_request_error = whole<int>(f.at("unknown_request_error"), f.of("unknown_request_error"), 0, kMaxErrno);
  d.data = ranges_of(f.at("data"), f.of("data"));
  if (f.has("unreadable_sectors"))
    d.unreadable_sectors = whole_list<uint64_t>(f.at("unreadable_sectors"), f.of("unreadable_sectors"));
  if (f.has("dma_alignment")) d.dma_alignment = whole<uint32_t>(f.at("dma_alignment"), f.of("dma_alignment"), 0, 65535);
  return d;
}

// Takes whatever names the object has. The names are compared with the MTD attributes in
// check_partition, so a misspelt one is refused there and not here.
std::map<std::string, std::string> attributes_of(const json& value, const std::string& path) {
  if (!value.is_object()) refuse(path, "must be an object, not " + shown(value));
  std::map<std::string, std::string> attributes;
  for (const auto& [name, text_value] : value.items()) {
    attributes[name] = any_text(text_value, path + "." + name, kMaxAttributeChars);
  }
  return attributes;
}

// `most` limits the length of each name, not the number of names.
std::vector<std::string> names_of(const json& value, const std::string& path, size_t most) {
  if (!value.is_array()) refuse(path, "must be a list, not " + shown(value));
  std::vector<std::string> names;
  for (size_t i = 0; i < value.size(); ++i) names.push_back(text(value[i], path + "[" + std::to_string(i) + "]", most));
  return names;
}

CapturedPartition partition_of(const json& value, const std::string& path) {
  Fields f(value, path,
           {"index", "name", "first_block", "block_count", "read_only", "ecc_corrected", "ecc_failed",
            "bad_blocks_counted_again", "attributes", "absent_attributes"});
  CapturedPartition p;
  p.index = whole<int>(f.at("index"), f.of("index"), 0, kMaxMtdIndex);
  p.name = text(f.at("name"), f.of("name"), kMaxNameChars, "\"");
  p.first_block = whole<uint32_t>(f.at("first_block"), f.of("first_block"));
  p.block_count = whole<uint32_t>(f.at("block_count"), f.of("block_count"));
  p.read_only = boolean(f.at("read_only"), f.of("read_only"));
  p.ecc_corrected = whole<uint32_t>(f.at("ecc_corrected"), f.of("ecc_corrected"));
  p.ecc_failed = whole<uint32_t>(f.at("ecc_failed"), f.of("ecc_failed"));
  p.bad_blocks_counted_again = whole<uint32_t>(f.at("bad_blocks_counted_again"), f.of("bad_blocks_counted_again"));
  p.attributes = attributes_of(f.at("attributes"), f.of("attributes"));
  p.absent_attributes = names_of(f.at("absent_attributes"), f.of("absent_attributes"), kMaxNameChars);
  return p;
}

// Reads the numbers by type alone. Whether together they make a chip is decided in check_nand, so
// a geometry from here must not be used before that.
CapturedNand nand_of(const json& value, const std::string& path) {
  Fields f(value, path,
           {"page_size", "spare_size", "pages_per_block", "block_count", "subpage_size", "ecc_step_size",
            "ecc_strength", "ecc_modelled", "spare_layout", "partitions", "bad_blocks", "bbt_blocks", "proc_mtd",
            "unreadable_pages"});
  CapturedNand n;
  NandGeometry& g = n.geometry;
  g.page_size = whole<uint32_t>(f.at("page_size"), f.of("page_size"));
  g.spare_size = whole<uint32_t>(f.at("spare_size"), f.of("spare_size"));
  g.pages_per_block = whole<uint32_t>(f.at("pages_per_block"), f.of("pages_per_block"));
  g.block_count = whole<uint32_t>(f.at("block_count"), f.of("block_count"));
  g.subpage_size = whole<uint32_t>(f.at("subpage_size"), f.of("subpage_size"));
  g.ecc_step_size = whole<uint32_t>(f.at("ecc_step_size"), f.of("ecc_step_size"));
  g.ecc_strength = whole<uint32_t>(f.at("ecc_strength"), f.of("ecc_strength"));
  g.ecc_modelled = boolean(f.at("ecc_modelled"), f.of("ecc_modelled"));
  // The layout has its own Fields with its own path, so a fault in it is named like
  // "nand.spare_layout.free_offset" and unknown keys are looked for at that level too.
  const Fields layout(f.at("spare_layout"), f.of("spare_layout"), {"marker_bytes", "free_offset", "free_length", "ecc_offset"});
  g.layout.marker_bytes = whole<uint32_t>(layout.at("marker_bytes"), layout.of("marker_bytes"));
  g.layout.free_offset = whole<uint32_t>(layout.at("free_offset"), layout.of("free_offset"));
  g.layout.free_length = whole<uint32_t>(layout.at("free_length"), layout.of("free_length"));
  g.layout.ecc_offset = whole<uint32_t>(layout.at("ecc_offset"), layout.of("ecc_offset"));
  const json& partitions = f.at("partitions");
  if (!partitions.is_array()) refuse(f.of("partitions"), "must be a list, not " + shown(partitions));
  for (size_t i = 0; i < partitions.size(); ++i) {
    n.partitions.push_back(partition_of(partitions[i], f.of("partitions") + "[" + std::to_string(i) + "]"));
  }
  n.bad_blocks = whole_list<uint32_t>(f.at("bad_blocks"), f.of("bad_blocks"));
  n.bbt_blocks = whole_list<uint32_t>(f.at("bbt_blocks"), f.of("bbt_blocks"));
  if (f.has("proc_mtd")) n.proc_mtd = any_text(f.at("proc_mtd"), f.of("proc_mtd"), kMaxProcMtdChars);
  if (f.has("unreadable_pages")) n.unreadable_pages = whole_list<uint32_t>(f.at("unreadable_pages"), f.of("unreadable_pages"));
  return n;
}

CapturedModules modules_of(const json& value, const std::string& path) {
  Fields f(value, path, {"lsmod_present", "header", "lines"});
  CapturedModules m;
  m.lsmod_present = boolean(f.at("lsmod_present"), f.of("lsmod_present"));
  m.header = any_text(f.at("header"), f.of("header"), kMaxLineChars);
  const json& lines = f.at("lines");
  if (!lines.is_object()) refuse(f.of("lines"), "must be an object, not " + shown(lines));
  for (const auto& [name, line] : lines.items()) {
    const std::string field = f.of("lines") + "." + name;
    m.lines[module_name(name, field)] = any_text(line, field, kMaxLineChars);
  }
  return m;
}

// ---- checks beyond the types ---------------------------------------------------

bool is_node_name(const std::string& node) {
  if (node.size() == 8 && node.rfind("/dev/sd", 0) == 0) return node[7] >= 'a' && node[7] <= 'z';
  if (node.size() == 12 && node.rfind("/dev/mmcblk", 0) == 0) return node[11] >= '0' && node[11] <= '9';
  return false;
}

bool has_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

void check_disk(const CapturedDisk& d, const std::string& path) {
  if (!is_node_name(d.node)) refuse(path + ".node", "must be /dev/sd and a letter, or /dev/mmcblk and a digit");
  // Has to come before the next test, which divides by the sector size.
  check_sector_size(d.sector_size, path + ".sector_size");
  // Divides instead of multiplying, since sectors times size could overflow and look small. With
  // 512-byte sectors the limit is 18014398509481983.
  if (d.sectors > uint64_t{INT64_MAX} / d.sector_size) {
    refuse(path + ".sectors", "must be at most " + std::to_string(uint64_t{INT64_MAX} / d.sector_size) +
                                  " (a disk's bytes fit a signed 64-bit position)");
  }
  for (size_t i = 0; i < d.data.size(); ++i) {
    const auto [first, count] = d.data[i];
    // The first half guarantees that the subtraction in the second cannot wrap, and no sum is
    // formed that could. On a disk of 100 sectors {90, 10} passes, {90, 11} is refused, and the
    // empty range {100, 0} passes.
    if (first > d.sectors || count > d.sectors - first) {
      refuse(path + ".data[" + std::to_string(i) + "]", "must lie on the disk's " + std::to_string(d.sectors) + " sectors");
    }
  }
  for (size_t i = 0; i < d.unreadable_sectors.size(); ++i) {
    // Sectors count from 0, so the count itself is already off the disk. On a disk with 0 sectors
    // any entry is refused.
    if (d.unreadable_sectors[i] >= d.sectors)
      refuse(path + ".unreadable_sectors[" + std::to_string(i) + "]",
             "must be a sector of the disk, below " + std::to_string(d.sectors));
  }
}

// The extent is checked against the chip's block count, not against other partitions. Set and
// absent attributes must both be names that NandFlash knows, because add_flash hands them to it by
// name.
void check_partition(const CapturedPartition& p, uint32_t chip_blocks, const std::string& path) {
  check_partition_extent(p.name, p.first_block, p.block_count, chip_blocks, path);
  const auto known = NandFlash::attribute_names();
  auto is_known = [&](const std::string& name) {
    // `known` holds C strings; comparing them with a std::string compares the text, not the
    // pointers.
    return std::any_of(known.begin(), known.end(), [&](const char* k) { return name == k; });
  };
  for (const auto& [name, text_value] : p.attributes) {
    if (!is_known(name)) refuse(path + ".attributes." + name, "is not an attribute of an MTD device");
  }
  for (size_t i = 0; i < p.absent_attributes.size(); ++i) {
    if (!is_known(p.absent_attributes[i])) {
      refuse(path + ".absent_attributes[" + std::to_string(i) + "]", "is not an attribute of an MTD device");
    }
  }
}

void check_nand(const CapturedNand& n) {
  const NandGeometry& g = n.geometry;
  // Comes first because the size, block and page limits below are worked out from these numbers.
  if (g.page_size == 0 || g.pages_per_block == 0 || g.block_count == 0) {
    refuse("nand", "must have pages, blocks and a page size");
  }
  // Exactly 4 GiB is let through, as the last byte's offset still fits 32 bits.
  if (g.size() > kMaxChipBytes) refuse("nand.block_count", "must keep the chip within 4 GiB: MTD offsets are 32-bit");
  try {
    // Lets the chip model's own constructor judge the page, spare, subpage and ECC settings, on a
    // chip of one block with one page so that the full array is never set up. The values go in by
    // position, so this list must follow the order of NandGeometry's members. The probe is thrown
    // away; its exception becomes a refusal of "nand" with the constructor's reason.
    NandChip probe(NandGeometry{g.page_size, g.spare_size, 1, 1, g.subpage_size, g.ecc_step_size, g.ecc_strength,
                                g.layout, g.ecc_modelled});
  } catch (const std::invalid_argument& e) {
    refuse("nand", std::string("is a chip the model cannot hold: ") + e.what());
  }
  std::set<int> indexes;
  for (size_t i = 0; i < n.partitions.size(); ++i) {
    const std::string path = "nand.partitions[" + std::to_string(i) + "]";
    // insert reports false for a number already in the set. add_flash sets counters and attributes
    // by this index, so two partitions with the same one could not be told apart.
    if (!indexes.insert(n.partitions[i].index).second) refuse(path + ".index", "is the number of an earlier partition");
    check_partition(n.partitions[i], g.block_count, path);
  }
  check_blocks(n.bad_blocks, g.block_count, "nand.bad_blocks", "block_count");
  check_blocks(n.bbt_blocks, g.block_count, "nand.bbt_blocks", "block_count");
  for (size_t i = 0; i < n.unreadable_pages.size(); ++i) {
    // Pages are counted across the whole chip, not within a block or a partition.
    if (n.unreadable_pages[i] >= g.page_count())
      refuse("nand.unreadable_pages[" + std::to_string(i) + "]", "must be a page of the chip, below " +
                                                                     std::to_string(g.page_count()));
  }
}

}  // namespace

// Gives the captured board's fields only; "format" and "loaded_modules" are not among them. A
// board without flash gets no "nand" key, which the reader takes back as an empty optional.
json captured_board_json(const CapturedBoard& b) {
  json disks = json::array();
  for (const CapturedDisk& d : b.disks) disks.push_back(disk_json(d));
  json j{{"kernel", b.kernel.name()},
         {"disks", disks},
         {"modules",
          {{"lsmod_present", b.modules.lsmod_present}, {"header", b.modules.header}, {"lines", b.modules.lines}}},
         {"control_devices", b.control_devices}};
  if (b.nand) j["nand"] = nand_json(*b.nand);
  json refused = json::array();
  for (const RefusedFile& f : b.refused_files) {
    refused.push_back({{"path", f.path}, {"open_error", f.open_error}, {"read_error", f.read_error}});
  }
  j["refused_files"] = refused;
  return j;
}

// `top` is the Fields of the whole board.json, which is why the paths here start at "disks" or
// "nand" with nothing before them. Without a "kernel" the default of CapturedBoard, kBoardKernel,
// stays.
CapturedBoard captured_board_of(const Fields& top) {
  CapturedBoard b;
  if (top.has("kernel")) b.kernel = kernel_series(top.at("kernel"), "kernel");
  const json& disks = top.at("disks");
  if (!disks.is_array()) refuse("disks", "must be a list, not " + shown(disks));
  for (size_t i = 0; i < disks.size(); ++i) b.disks.push_back(disk_of(disks[i], "disks[" + std::to_string(i) + "]"));
  if (top.has("nand")) b.nand = nand_of(top.at("nand"), "nand");
  b.modules = modules_of(top.at("modules"), "modules");
  b.control_devices = names_of(top.at("control_devices"), "control_devices", kMaxNameChars);
  const json& refused = top.at("refused_files");
  if (!refused.is_array()) refuse("refused_files", "must be a list, not " + shown(refused));
  for (size_t i = 0; i < refused.size(); ++i) {
    const std::string path = "refused_files[" + std::to_string(i) + "]";
    const Fields f(refused[i], path, {"path", "open_error", "read_error"});
    // The braces fill RefusedFile in the order of its members and are evaluated left to right, so
    // a faulty path is reported before a faulty errno.
    b.refused_files.push_back({text(f.at("path"), f.of("path"), kMaxPathChars),
                               whole<int>(f.at("open_error"), f.of("open_error"), 0, kMaxErrno),
                               whole<int>(f.at("read_error"), f.of("read_error"), 0, kMaxErrno)});
  }
  // Runs once everything has been read. A wrong type in the last disk is therefore named before a
  // broken rule in the first.
  check_captured(b);
  return b;
}

// Stops at the first broken rule, going through disks, flash, module lines, refused files and
// control devices in that order. It changes nothing, so a description may be checked again.
void check_captured(const CapturedBoard& b) {
  std::set<std::string> nodes;
  for (size_t i = 0; i < b.disks.size(); ++i) {
    const std::string path = "disks[" + std::to_string(i) + "]";
    check_disk(b.disks[i], path);
    // The image is named after the node, so two disks at "/dev/sda" would also share
    // disks/sda.img.
    if (!nodes.insert(b.disks[i].node).second) refuse(path + ".node", "is the node of an earlier disk");
  }
  if (b.nand) check_nand(*b.nand);
  if (has_line_break(b.modules.header)) refuse("modules.header", "must be one line");
  for (const auto& [name, line] : b.modules.lines) {
    if (has_line_break(line)) refuse("modules.lines." + name, "must be one line");
  }
  for (size_t i = 0; i < b.refused_files.size(); ++i) {
    const RefusedFile& f = b.refused_files[i];
    const std::string path = "refused_files[" + std::to_string(i) + "]";
    const std::filesystem::path p(f.path);
    // Compares whole components: "/sys/../etc" is refused, while "/sys/a..b" passes. The path is
    // looked up in the board's tree, and a ".." could climb out of it. An empty path is not
    // absolute and is refused as well.
    if (!p.is_absolute() || std::any_of(p.begin(), p.end(), [](const std::filesystem::path& c) { return c == ".."; })) {
      refuse(path + ".path", "must be an absolute board path without \"..\"");
    }
    // Equal answers mean that both errors are 0, so nothing is refused, or that both are set, when
    // the failed open would keep the read error from ever showing. {13, 0} and {0, 5} pass.
    if ((f.open_error == 0) == (f.read_error == 0)) refuse(path, "must fail at its open or at its reads (one of them)");
  }
  for (size_t i = 0; i < b.control_devices.size(); ++i) {
    const std::string& node = b.control_devices[i];
    // These are the nodes build_captured_board has drivers for. Caught here, another name is
    // reported with its index in the list.
    if (node != "/dev/gpio_ctrl" && node != "/dev/com_ioctl") {
      refuse("control_devices[" + std::to_string(i) + "]", "must be /dev/gpio_ctrl or /dev/com_ioctl");
    }
  }
}

}  // namespace kqhal::sim
