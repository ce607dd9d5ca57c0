// kqhal nand info|map|dump|erase|write: the NAND partitions, a picture of
// their blocks, and their contents, bad blocks handled as the MTD utilities
// handle them (nand_transfers.h).
#include <unistd.h>

#include <stdlib.h>

#include <mtd/mtd-abi.h>

#include <string>
#include <vector>

#include "tools/cli/cli_style.h"
#include "tools/commands.h"
#include "tools/cli/data_files.h"
#include "tools/nand/manager_view.h"
#include "tools/nand/map_render.h"
#include "tools/nand/nand_map.h"
#include "tools/nand/nand_partition.h"
#include "tools/nand/nand_transfers.h"
#include "tools/nand/partition_info.h"
#include "tools/cli/table.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

std::string block_list(const std::vector<uint32_t>& blocks) {
  if (blocks.empty()) return "-";
  std::string text;
  for (uint32_t b : blocks) text += (text.empty() ? "" : ",") + std::to_string(b);
  return text;
}

// The manager's view of "raw" for nand info --bbm.
nlohmann::json manager_summary(Session& s, const ManagerView& v, const NandPartition& managed) {
  nlohmann::json remapped = nlohmann::json::array(), retired = nlohmann::json::array(),
                 free_spares = nlohmann::json::array();
  for (const SpareBlock& e : v.spares) {
    if (e.state == 2) remapped.push_back({{"block", e.logical_block}, {"spare_block", e.block}});
    else if (e.state == 1) retired.push_back(e.block);
    else free_spares.push_back(e.block);
  }
  const std::vector<uint32_t> bad = managed.bad_blocks();
  nlohmann::json j{{"size", managed.geometry().Size}, {"logical_blocks", v.logical_blocks},
                   {"generation", v.generation},       {"remapped", remapped},
                   {"bad_blocks", bad},                {"free_spares", free_spares},
                   {"retired_spares", retired}};
  if (s.json()) return j;
  std::string moved;
  for (const auto& r : remapped)
    moved += (moved.empty() ? "" : ", ") + std::to_string(r["block"].get<uint32_t>()) + " on spare block " +
             std::to_string(r["spare_block"].get<uint32_t>());
  s.say("\"raw\" through the bad-block manager: %s (%s), table generation %u\n",
        counted(v.logical_blocks, "logical block").c_str(), human_size(managed.geometry().Size).c_str(), v.generation);
  s.say("  remapped: %s\n  bad in its view: %s\n  spares free: %s; retired: %s\n", moved.empty() ? "none" : moved.c_str(),
        bad.empty() ? "none" : block_list(bad).c_str(), std::to_string(free_spares.size()).c_str(),
        std::to_string(retired.size()).c_str());
  return j;
}

int info(Session& s, bool bbm, bool in_bytes) {
  const std::vector<PartitionEntry> parts = list_partitions();
  if (parts.empty()) throw ToolError("no MTD partition found");
  nlohmann::json all = nlohmann::json::array();
  using A = Table::Align;
  Table table({{"DEV"}, {"NAME"}, {"SIZE", A::kRight}, {"ADDRESS"}, {"BLOCK", A::kRight}, {"PAGE", A::kRight},
               {"SPARE", A::kRight}, {"RO", A::kRight}, {"ECC-CORRECTED", A::kRight}, {"ECC-FAILED", A::kRight},
               {"BAD-BLOCKS"}});
  for (const PartitionEntry& e : parts) {
    const MtdPartInfo& p = e.info;
    all.push_back(partition_info(e));
    const bool writable = all.back()["writable"];
    table.add({"mtd" + std::to_string(e.index), e.name, size_text(p.size, in_bytes), hex_text(p.offset, 8),
               size_text(p.erasesize, in_bytes), std::to_string(p.writesize), std::to_string(p.oobsize), writable ? "0" : "1",
               std::to_string(p.corrected_bits), std::to_string(p.ecc_failures), block_list(all.back()["bad_blocks"])});
  }
  if (!s.json() && !s.quiet()) table.print(s.out());
  if (bbm) {
    NandPartition managed("raw", true);
    NandPartition plain("raw", false);
    const nlohmann::json summary = manager_summary(s, read_manager_view(managed, plain), managed);
    for (auto& p : all) {
      if (p["name"] == "raw") p["manager"] = summary;
    }
  }
  if (s.json()) s.print_json({{"partitions", all}});
  return 0;
}

struct NandArgs {
  std::string name, file, offset = "0", length, bad_blocks = "pad", svg;
  bool spare = false, bbm = false, force = false, no_skip_bad = false, mark_bad = false, in_bytes = false;
  BadBlockPolicy policy() const { return {!no_skip_bad, mark_bad}; }
};

// What --bad-blocks asks for, and what the status line says of it.
struct DumpMode {
  const char* name;
  BadBlockDump mode;
  const char* outcome;
};
constexpr DumpMode kDumpModes[] = {{"skip", BadBlockDump::kSkip, "left out"},
                                   {"pad", BadBlockDump::kPad, "padded"},
                                   {"dump", BadBlockDump::kDump, "read as they are"}};

const DumpMode& dump_mode(const std::string& name) {
  for (const DumpMode& m : kDumpModes) {
    if (name == m.name) return m;
  }
  throw UsageError("--bad-blocks: skip, pad or dump, not \"" + name + "\"");
}

// ", skipping 2 bad blocks" when some were skipped.
std::string skipped_text(const BlockReport& report) {
  return report.skipped.empty() ? "" : ", skipping " + counted(report.skipped.size(), "bad block");
}

int dump(Session& s, const NandArgs& a) {
  const DumpMode& mode = dump_mode(a.bad_blocks);
  NandPartition p(a.name, a.bbm);
  // The partition may hold the emergency system's passwords in the clear
  // ("sys.info" does): the dump is private to its owner.
  DataOutput out(s, a.file, true);
  std::vector<uint32_t> bad;
  const uint64_t bytes = dump_blocks(s, p, out, a.spare, mode.mode, bad);
  out.close();
  if (s.json()) {
    s.print_json({{"partition", p.json()}, {"file", out.name()}, {"bytes", bytes}, {"spare", a.spare},
                  {"bad_blocks_mode", mode.name}, {"bad_blocks", bad}});
    return 0;
  }
  const std::string met = bad.empty() ? "" : ", " + counted(bad.size(), "bad block") + " " + mode.outcome;
  s.say("dumped %s (%s) of %s%s into %s%s\n", counted(bytes, "byte").c_str(), human_size(bytes).c_str(),
        p.label().c_str(), a.spare ? " with spare bytes" : "", out.name().c_str(), met.c_str());
  return 0;
}

uint32_t checked_offset(const std::string& text, const char* what, uint32_t unit, uint32_t size) {
  const uint64_t v = parse_number(text, what);
  if (v % unit != 0) throw UsageError(std::string(what) + ": a multiple of " + std::to_string(unit));
  if (v > size) throw ToolError(std::string(what) + " " + text + " lies past the partition's " + counted(size, "byte"));
  return static_cast<uint32_t>(v);
}

void check_mark_bad(const NandArgs& a) {
  if (a.mark_bad && a.bbm) throw UsageError("--mark-bad: not with --bbm (the manager replaces failing blocks itself)");
  if (a.mark_bad && a.no_skip_bad) throw UsageError("--mark-bad: not with --no-skip-bad");
}

int erase(Session& s, const NandArgs& a) {
  if (!a.force) throw UsageError("nand erase destroys data: add --force");
  check_mark_bad(a);
  NandPartition p(a.name, a.bbm);
  p.keep_manager_out("nothing erased");
  const uint32_t size = p.geometry().Size, bs = p.block_size();
  const uint32_t at = checked_offset(a.offset, "--offset", bs, size);
  const uint32_t len = a.length.empty() ? size - at : checked_offset(a.length, "--length", bs, size);
  if (len == 0 || len > size - at) throw ToolError("nothing to erase in that range");
  BlockReport report;
  const std::vector<uint32_t> erased = erase_blocks(s, p, at / bs, len / bs, a.policy(), report);
  if (s.json()) {
    nlohmann::json j{{"partition", p.json()}, {"offset", at}, {"length", len}, {"erased_blocks", erased}};
    j.update(report.json());
    s.print_json(j);
  } else {
    s.say("erased %s of %s from %s%s\n", counted(erased.size(), "block").c_str(), p.label().c_str(),
          hex_text(at, 8).c_str(), skipped_text(report).c_str());
  }
  return 0;
}

int write(Session& s, const NandArgs& a) {
  if (!a.force) throw UsageError("nand write programs the flash: add --force");
  check_mark_bad(a);
  DataInput in(a.file);
  NandPartition p(a.name, a.bbm);
  p.keep_manager_out("nothing written");
  const uint32_t ps = p.geometry().PageSize;
  const uint32_t at = checked_offset(a.offset, "--offset", ps, p.geometry().Size);
  const std::vector<uint8_t> data = in.read_all(p.geometry().Size - at, "the partition from that offset");
  if (data.empty() || data.size() % ps != 0)
    throw ToolError(in.name() + " holds " + counted(data.size(), "byte") + ", not a whole number of " +
                    std::to_string(ps) + "-byte pages");
  BlockReport report;
  const std::vector<uint32_t> blocks = write_data(s, p, at, data, a.policy(), report);
  if (s.json()) {
    nlohmann::json j{{"partition", p.json()}, {"offset", at}, {"length", data.size()}, {"file", in.name()},
                     {"blocks", blocks}};
    j.update(report.json());
    s.print_json(j);
  } else {
    s.say("wrote %s (%s) of %s to %s at %s%s\n", counted(data.size(), "byte").c_str(), human_size(data.size()).c_str(),
          in.name().c_str(), p.label().c_str(), hex_text(at, 8).c_str(), skipped_text(report).c_str());
  }
  return 0;
}

// Colours for a terminal that shows them: not for a file or a pipe, and not
// when NO_COLOR asks for none (https://no-color.org).
bool colours_for(FILE* out) {
  const char* term = getenv("TERM");
  return isatty(fileno(out)) && !getenv("NO_COLOR") && !(term && std::string(term) == "dumb");
}

int map(Session& s, const NandArgs& a) {
  const std::vector<PartitionMap> maps = build_maps(s, a.name.empty() ? std::vector<std::string>{} : std::vector{a.name});
  if (!a.svg.empty()) {
    DataOutput out(s, a.svg);
    const std::string svg = map_svg(maps);
    out.write(svg.data(), svg.size());
    out.close();
  }
  if (s.json()) {
    nlohmann::json all = nlohmann::json::array();
    for (const PartitionMap& m : maps) all.push_back(m.json());
    s.print_json({{"partitions", all}});
    return 0;
  }
  if (s.quiet()) return 0;
  const bool colours = colours_for(s.out());
  for (size_t i = 0; i < maps.size(); ++i) {
    if (i) fprintf(s.out(), "\n");
    print_map(s.out(), maps[i], colours);
  }
  return 0;
}

void add_skip_options(CLI::App* c, NandArgs& a) {
  c->add_flag("--bbm", a.bbm, "through the bad-block manager (\"raw\" only): its logical blocks, bad as its table sees them");
  c->add_flag("--no-skip-bad", a.no_skip_bad, "refuse, before changing anything, a range that meets a bad block");
  c->add_flag("--mark-bad", a.mark_bad, "mark a good block whose erase or write fails bad, and go on (not with --bbm)");
  c->add_flag("--force", a.force, "really change the flash");
}

}  // namespace

void add_nand_commands(CLI::App& app, Choice* chosen) {
  auto a = std::make_shared<NandArgs>();
  CLI::App* nand = app.add_subcommand("nand", "NAND partitions: bad blocks, a picture of the blocks, contents");
  describe(nand, {"kqhal nand info", "kqhal nand map raw"});

  CLI::App* i = nand->add_subcommand("info", "partitions: sizes, page and spare sizes, ECC statistics, bad blocks by number");
  i->add_flag("--bbm", a->bbm, "add the bad-block manager's view of \"raw\": remapped blocks, spares, table generation");
  i->add_flag("--bytes", a->in_bytes, "sizes in bytes instead of binary units");
  describe(i, {"kqhal nand info", "kqhal nand info --bbm", "kqhal --json nand info"});
  on_run(i, chosen, [a](Session& s) { return info(s, a->bbm, a->in_bytes); });

  CLI::App* m = nand->add_subcommand("map", "draw every erase block as one cell: erased, written, bad; for \"raw\" the "
                                            "manager's remaps, spares and table copies; for \"sys.info\" its slots");
  m->add_option("PART", a->name, "the partition (default: every partition)");
  m->add_option("--svg", a->svg, "also write the picture as an SVG document into FILE")->type_name("FILE");
  describe(m, {"kqhal nand map", "kqhal nand map raw --svg raw.svg", "kqhal --json nand map sys.info"});
  on_run(m, chosen, [a](Session& s) { return map(s, *a); });

  CLI::App* d = nand->add_subcommand("dump", "copy a partition into a file (readable by its owner only) or standard output");
  d->add_option("NAME", a->name, "the partition (\"sys.info\", \"raw\")")->required();
  d->add_option("-o,--output", a->file, "the file to write, - for standard output")->required()->type_name("FILE");
  d->add_flag("--spare", a->spare, "follow each page with its spare bytes");
  d->add_flag("--bbm", a->bbm, "through the bad-block manager (\"raw\" only): its logical blocks");
  d->add_option("--bad-blocks", a->bad_blocks, "what a bad block becomes: skip (left out), pad (0xff, the default) or dump (read as it is)")
      ->type_name("skip|pad|dump");
  describe(d, {"kqhal nand dump sys.info -o sysinfo.img", "kqhal nand dump raw --spare --bad-blocks=skip -o raw.img",
               "kqhal nand dump sys.info -o - | kqhal sysinfo decode -"});
  on_run(d, chosen, [a](Session& s) { return dump(s, *a); });

  CLI::App* e = nand->add_subcommand("erase", "erase whole blocks, skipping bad ones (needs --force)");
  e->add_option("NAME", a->name, "the partition")->required();
  e->add_option("--offset", a->offset, "first byte, a multiple of the block size (default 0)")->type_name("BYTES");
  e->add_option("--length", a->length, "bytes, a multiple of the block size (default: to the end)")->type_name("BYTES");
  add_skip_options(e, *a);
  describe(e, {"kqhal nand erase raw --force", "kqhal nand erase raw --offset 0x20000 --length 0x40000 --force"});
  on_run(e, chosen, [a](Session& s) { return erase(s, *a); });

  CLI::App* w = nand->add_subcommand("write", "write whole pages into erased flash, skipping bad blocks (needs --force)");
  w->add_option("NAME", a->name, "the partition")->required();
  w->add_option("--offset", a->offset, "first byte, a multiple of the page size (default 0)")->type_name("BYTES");
  w->add_option("-i,--input", a->file, "the data, whole pages; - for standard input")->required()->type_name("FILE");
  add_skip_options(w, *a);
  describe(w, {"kqhal nand write raw --offset 0x20000 -i image.bin --force",
               "kqhal nand write raw --bbm -i image.bin --no-skip-bad --force"});
  on_run(w, chosen, [a](Session& s) { return write(s, *a); });
}

}  // namespace kqhal::tools
