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
#include "tools/nand/nand_info.h"
#include "tools/nand/nand_transfers.h"
#include "tools/cli/table.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

// One instance serves every nand command: add_nand_commands binds the options of all of them to
// these same fields, so a default set here is the default of each command that offers the option.
struct NandArgs {
  // Positions and counts stay text until a command runs, so that an empty `length` or `blocks` can
  // mean "not given" and an error can quote what the user typed.
  std::string name, file, offset = "0", length, blocks, bad_blocks = "pad", svg;
  bool spare = false, bbm = false, force = false, no_skip_bad = false, mark_bad = false, in_bytes = false;
  // `raw` is the --noecc switch and has nothing to do with the partition named "raw"; that name
  // arrives in `name`.
  bool pad = false, raw = false, skip_to_start = false, manager_blocks = false, ignore_ecc = false;
  // The values are matched to BadBlockPolicy by position, the skip choice first and the marking
  // choice second. The first is inverted because the option is a refusal: without --no-skip-bad,
  // bad blocks are skipped.
  BadBlockPolicy policy() const { return {!no_skip_bad, mark_bad}; }
};

// What --bad-blocks asks for, and what the status line says of it.
struct DumpMode {
  // Also the value of "bad_blocks_mode" in the JSON result.
  const char* name;
  BadBlockDump mode;
  // Completes the status line after the count, as in "2 bad blocks padded".
  const char* outcome;
};
// "pad" must keep a row here: it is the default in NandArgs, and a dump without --bad-blocks looks
// it up like any other word.
constexpr DumpMode kDumpModes[] = {{"skip", BadBlockDump::kSkip, "left out"},
                                   {"pad", BadBlockDump::kPad, "padded"},
                                   {"dump", BadBlockDump::kDump, "read as they are"}};

// Matches the word exactly, case included. The reference points into the constant table, so it
// stays valid for as long as the caller needs it.
const DumpMode& dump_mode(const std::string& name) {
  for (const DumpMode& m : kDumpModes) {
    if (name == m.name) return m;
  }
  throw UsageError("--bad-blocks: skip, pad or dump, not \"" + name + "\"");
}

// ", skipping 2 bad blocks" when some were skipped, ", marking block 5 bad"
// when one was marked.
std::string report_text(const BlockReport& report) {
  // Each part starts with its own comma, so callers append the result without a test: two skipped
  // blocks and block 5 marked give ", skipping 2 bad blocks, marking block 5 bad", and a report
  // with three empty lists gives an empty text.
  std::string text = report.skipped.empty() ? "" : ", skipping " + counted(report.skipped.size(), "bad block");
  if (!report.marked_bad.empty()) text += ", marking " + blocks_text(report.marked_bad) + " bad";
  if (!report.left_alone.empty()) text += ", leaving the bad-block manager's " + blocks_text(report.left_alone) + " alone";
  return text;
}

// A byte position or length given on the command line: a whole multiple of
// `unit`, at most `size`.
uint32_t checked_offset(const std::string& text, const char* what, uint32_t unit, uint32_t size) {
  // Parsed and compared in 64 bits, so a number too large for the partition is refused before the
  // cast could cut it down to one that fits. `unit` must not be 0.
  const uint64_t v = parse_number(text, what);
  if (v % unit != 0) throw UsageError(std::string(what) + ": a multiple of " + std::to_string(unit));
  // A value equal to `size` passes, because it is a valid length. As an offset it leaves nothing
  // behind it, which dump and erase test for themselves.
  if (v > size) throw ToolError(std::string(what) + " " + text + " lies past the partition's " + counted(size, "byte"));
  return static_cast<uint32_t>(v);
}

// Refuses, as a usage error, options that exclude each other.
void check_options(const NandArgs& a) {
  // The commands call this before they open the partition, so a contradictory command line is
  // refused without touching the device. Of these checks only the --noecc one concerns dump, which
  // offers neither --mark-bad nor --manager-blocks.
  if (a.mark_bad && a.bbm) throw UsageError("--mark-bad: not with --bbm (the manager replaces failing blocks itself)");
  if (a.mark_bad && a.no_skip_bad) throw UsageError("--mark-bad: not with --no-skip-bad");
  if (a.raw && a.bbm) throw UsageError("--noecc: not with --bbm (the manager reads and writes through the ECC)");
  if (a.manager_blocks && a.bbm) throw UsageError("--manager-blocks: not with --bbm (the manager keeps its blocks itself)");
}

// The start of a range: page- or block-aligned, counted in good blocks
// with --skip-bad-blocks-to-start, which names each bad block it passes
// (as nandwrite and nanddump do).
uint32_t start_of(Session& s, const NandArgs& a, const NandPartition& p, uint32_t unit) {
  // The alignment rule holds for --skip-bad-blocks-to-start as well, where the offset is a
  // distance through good blocks and not yet a position.
  const uint32_t at = checked_offset(a.offset, "--offset", unit, p.geometry().Size);
  if (!a.skip_to_start) return at;
  std::vector<uint32_t> passed;
  // With blocks of 0x20000 bytes and block 0 bad, an offset of 0x40000 becomes 0x60000: two good
  // blocks, 1 and 2, lie before the start. The bad blocks passed are collected for the notices
  // below.
  const uint32_t start = good_block_offset(p, at, passed);
  for (uint32_t b : passed) s.notice("skipping bad " + p.block_text(b) + " on the way to the start");
  return start;
}

// nand dump: the range into the output, with the ECC's reports; exit 1
// for a page it could not correct unless --ignore-ecc.
int dump(Session& s, const NandArgs& a) {
  // Looked up first, so a misspelt mode is a usage error before the partition is opened or the
  // output is set up.
  const DumpMode& mode = dump_mode(a.bad_blocks);
  check_options(a);
  NandPartition p(a.name, a.bbm);
  const uint32_t size = p.geometry().Size;
  DumpOptions o;
  o.spare = a.spare;
  o.raw = a.raw;
  o.mode = mode.mode;
  o.offset = start_of(s, a, p, p.geometry().PageSize);
  // Catches a start equal to the partition's size, and keeps the subtraction in the --length check
  // from wrapping below zero.
  if (o.offset >= size) throw ToolError("--offset " + a.offset + " lies past the partition's " + counted(size, "byte"));
  if (!a.length.empty()) {
    const uint64_t length = parse_number(a.length, "--length");
    if (length == 0) throw UsageError("--length: at least 1 byte");
    // Compared with what is left after the start, not by adding offset and length, so no sum can
    // overflow: in 0x100000 bytes from 0xa0000, at most 0x60000 may be asked for. Unlike erase, no
    // multiple is required here.
    if (length > size - o.offset)
      throw ToolError("--length " + a.length + " from " + hex_text(o.offset, 8) + " reaches past the partition's " +
                      counted(size, "byte"));
    o.length = static_cast<uint32_t>(length);
  }
  // The partition may hold the emergency system's passwords in the clear
  // ("sys.info" does): the dump is private to its owner.
  DataOutput out(s, a.file, true);
  // The dump may stop elsewhere than at offset plus length, since skipped bad blocks do not count
  // towards the length. The messages below therefore use the end and byte count that it returns.
  const DumpResult r = dump_pages(s, p, out, o);
  // Closed before the ECC verdict, so the failing path also leaves a finished output, which its
  // message says holds the pages as read.
  out.close();
  // Built before the verdict because both outcomes use it: as the details of the failure or as the
  // result of the success.
  nlohmann::json j{{"partition", p.json()}, {"file", out.name()}, {"offset", o.offset}, {"spare", a.spare},
                   {"noecc", a.raw}, {"bad_blocks_mode", mode.name}};
  j.update(r.json(p.geometry().PageSize));
  // Pages the ECC corrected do not fail the dump; they are only counted in the status line.
  if (!r.uncorrectable.empty() && !a.ignore_ecc) {
    std::string where;
    for (const EccEvent& e : r.uncorrectable) where += (where.empty() ? "" : ", ") + hex_text(e.offset, 8);
    return s.failed(counted(r.uncorrectable.size(), "page") + " of " + p.label() +
                        " read with uncorrectable ECC errors (at " + where + "): " + out.name() + " holds " +
                        (r.uncorrectable.size() == 1 ? "it" : "them") + " as read (--ignore-ecc accepts them)",
                    j);
  }
  if (s.json()) {
    s.print_json(j);
    return 0;
  }
  std::string met = r.bad.empty() ? "" : ", " + counted(r.bad.size(), "bad block") + " " + mode.outcome;
  if (!r.corrected.empty()) met += ", " + counted(r.corrected.size(), "page") + " corrected by the ECC";
  // Reached with such pages only under --ignore-ecc, as the failure above has returned otherwise.
  if (!r.uncorrectable.empty()) met += ", " + counted(r.uncorrectable.size(), "page") + " uncorrectable";
  // Left out when the dump covered the whole partition, from offset 0 to its end.
  const std::string range = o.offset == 0 && r.end == size ? "" : " from " + hex_text(o.offset, 8) + " to " + hex_text(r.end, 8);
  s.say("dumped %s (%s) of %s%s%s%s into %s%s\n", counted(r.bytes, "byte").c_str(), human_size(r.bytes).c_str(),
        p.label().c_str(), range.c_str(), a.spare ? " with spare bytes" : "", a.raw ? " without ECC" : "",
        out.name().c_str(), met.c_str());
  return 0;
}

// nand erase: the blocks of --offset and --length (or --blocks).
int erase(Session& s, const NandArgs& a) {
  // Tested ahead of everything else, so a command without --force opens nothing.
  if (!a.force) throw UsageError("nand erase destroys data: add --force");
  check_options(a);
  if (!a.length.empty() && !a.blocks.empty()) throw UsageError("--length and --blocks: give one of them");
  NandPartition p(a.name, a.bbm);
  // Has to stand before the first change: the text it hands over is true only while no block has
  // been erased.
  p.keep_manager_out("nothing erased");
  const uint32_t size = p.geometry().Size, bs = p.block_size();
  // The unit is the block size, so the divisions that turn bytes into block numbers below leave no
  // remainder.
  const uint32_t at = start_of(s, a, p, bs);
  // Kept when neither --length nor --blocks is given, and for --blocks 0. It is measured from the
  // final start, after any bad blocks have moved it.
  uint32_t len = size - at;
  if (!a.length.empty()) {
    // Bounded here by the whole partition only; whether it fits behind the start is tested once
    // for all cases below.
    len = checked_offset(a.length, "--length", bs, size);
    if (len == 0) throw UsageError("--length: at least one block (" + std::to_string(bs) + ")");
  } else if (!a.blocks.empty()) {
    // A count of 0 erases to the end, as flash_erase's does.
    const uint64_t count = parse_number(a.blocks, "--blocks");
    // This bound also keeps the product below within 32 bits, as a count no larger than the
    // partition's cannot exceed its size: 2 blocks of 0x20000 bytes make 0x40000.
    if (count > p.block_count()) throw ToolError("--blocks " + a.blocks + ": " + p.label() + " has " + counted(p.block_count(), "block"));
    if (count) len = static_cast<uint32_t>(count * bs);
  }
  // The order matters: once `at` is known to be below `size`, the subtraction cannot wrap. With
  // 0x100000 bytes and a start of 0xe0000, a length of 0x40000 is refused because 0x20000 remain.
  if (at >= size || len > size - at)
    throw ToolError("nothing to erase in that range: " + p.label() + " holds " + counted(size, "byte"));
  BlockReport report;
  // Takes a first block and a count: a start of 0x20000 and a length of 0x40000 with blocks of
  // 0x20000 become block 1 and 2 blocks. The list returned can be shorter than that count, and
  // `report` says which blocks were passed over.
  const std::vector<uint32_t> erased = erase_blocks(s, p, at / bs, len / bs, a.policy(), a.manager_blocks, report);
  if (s.json()) {
    // "length" is the range asked for, while "erased_blocks" lists what was really erased.
    nlohmann::json j{{"partition", p.json()}, {"offset", at}, {"length", len}, {"erased_blocks", erased}};
    j.update(report.json());
    s.print_json(j);
  } else {
    s.say("erased %s of %s from %s%s\n", counted(erased.size(), "block").c_str(), p.label().c_str(),
          hex_text(at, 8).c_str(), report_text(report).c_str());
  }
  return 0;
}

// nand write: the input's pages (padded with -p) from --offset.
int write(Session& s, const NandArgs& a) {
  if (!a.force) throw UsageError("nand write programs the flash: add --force");
  check_options(a);
  DataInput in(a.file);
  NandPartition p(a.name, a.bbm);
  p.keep_manager_out("nothing written");
  const NandInfo& g = p.geometry();
  // The input bytes that belong to one page: 2048 without spare bytes, or 2112 with --spare on a
  // flash with 64 of them.
  const uint32_t ps = g.PageSize, record = ps + (a.spare ? g.SpareSize : 0);
  const uint32_t at = start_of(s, a, p, ps);
  // Counts input bytes, not flash bytes: 64 remaining pages take 135168 bytes of input at 2112
  // each, though they cover 131072 of the partition. The page count is widened before the
  // multiplication so that the product cannot overflow 32 bits.
  const uint64_t limit = uint64_t{(g.Size - at) / ps} * record;
  // The whole input is held in memory before the first page is programmed, so an empty or uneven
  // one is refused with the flash unchanged.
  std::vector<uint8_t> data = in.read_all(limit, "the partition from that offset");
  const char* unit = a.spare ? "-byte pages with their spare bytes" : "-byte pages";
  // Needs its own test, since a size of 0 would pass the remainder test below as a whole number of
  // pages.
  if (data.empty()) throw ToolError(in.name() + " is empty: nothing to write");
  if (data.size() % record != 0) {
    // -p, as nandwrite's: the last page filled up with 0xFF.
    if (!a.pad)
      throw ToolError(in.name() + " holds " + counted(data.size(), "byte") + ", not a whole number of " +
                      std::to_string(record) + unit + " (--pad fills the last page with 0xff)");
    // Rounds up to whole records: 5000 bytes with records of 2048 become 3 records, 6144 bytes.
    // With --spare the filling can cover spare bytes too. 0xFF is the erased state of NAND, so it
    // programs no cells.
    data.resize((data.size() + record - 1) / record * record, 0xFF);
    if (data.size() > limit) throw ToolError("the last page of " + in.name() + ", padded, lies past the partition's end");
  }
  WriteOptions o;
  o.policy = a.policy();
  o.spare = a.spare;
  o.raw = a.raw;
  o.manager_blocks = a.manager_blocks;
  BlockReport report;
  // Receives the data with its spare bytes still interleaved; `o.spare` tells it how to take the
  // records apart.
  const WriteResult r = write_pages(s, p, at, data, in.name(), o, report);
  // Page bytes only, so that spare bytes do not inflate the figure: 4224 bytes of input in records
  // of 2112 count as 4096 written.
  const uint64_t bytes = data.size() / record * ps;
  if (s.json()) {
    // "offset" is the start that was worked out from the command line and "data_offset" the one
    // write_pages returned; the text form names the second.
    nlohmann::json j{{"partition", p.json()}, {"offset", at},     {"data_offset", r.offset}, {"length", bytes},
                     {"file", in.name()},     {"blocks", r.blocks}, {"spare", a.spare},        {"noecc", a.raw}};
    j.update(report.json());
    s.print_json(j);
  } else {
    s.say("wrote %s (%s) of %s to %s at %s (%s)%s\n", counted(bytes, "byte").c_str(), human_size(bytes).c_str(),
          in.name().c_str(), p.label().c_str(), hex_text(r.offset, 8).c_str(), blocks_text(r.blocks).c_str(),
          report_text(report).c_str());
  }
  return 0;
}

// Colours for a terminal that shows them: not for a file or a pipe, and not
// when NO_COLOR asks for none (https://no-color.org).
bool colours_for(FILE* out) {
  const char* term = getenv("TERM");
  // NO_COLOR counts as soon as it is set, even to an empty value. An unset TERM does not turn
  // colours off, hence the null test before the comparison.
  return isatty(fileno(out)) && !getenv("NO_COLOR") && !(term && std::string(term) == "dumb");
}

// An empty name becomes an empty list, which asks build_maps for every partition.
int map(Session& s, const NandArgs& a) {
  const std::vector<PartitionMap> maps = build_maps(s, a.name.empty() ? std::vector<std::string>{} : std::vector{a.name});
  // Written ahead of the returns below, so --svg produces its file under --json and --quiet as
  // well.
  if (!a.svg.empty()) {
    DataOutput out(s, a.svg);
    const std::string svg = map_svg(maps);
    out.write(svg.data(), svg.size());
    out.close();
  }
  if (s.json()) {
    // Made an array explicitly, so that no partitions print as [] and not as null.
    nlohmann::json all = nlohmann::json::array();
    for (const PartitionMap& m : maps) all.push_back(m.json());
    s.print_json({{"partitions", all}});
    return 0;
  }
  // The picture is printed straight to the session's stream and not through say, so --quiet has to
  // be observed here.
  if (s.quiet()) return 0;
  // Asked of the stream the map is printed to, so redirecting the output also turns the colours
  // off.
  const bool colours = colours_for(s.out());
  for (size_t i = 0; i < maps.size(); ++i) {
    if (i) fprintf(s.out(), "\n");
    print_map(s.out(), maps[i], colours);
  }
  return 0;
}

// For dump, erase and write; info declares its own --bbm, whose meaning there is to add a view.
void add_bbm_option(CLI::App* c, NandArgs& a) {
  c->add_flag("--bbm", a.bbm, "through the bad-block manager (\"raw\" only): its logical blocks, bad as its table sees them");
}

// The options erase and write share. The parser keeps references to the fields of `a` and fills
// them later, so `a` must outlive the parse.
void add_change_options(CLI::App* c, NandArgs& a) {
  add_bbm_option(c, a);
  c->add_flag("-N,--no-skip-bad", a.no_skip_bad, "refuse, before changing anything, a range that meets a bad block");
  c->add_flag("-m,--mark-bad", a.mark_bad,
              "mark a good block bad when the flash reports its erase or program failed, and go on (not with --bbm; "
              "a page that is not erased is refused, never marked)");
  c->add_flag("--manager-blocks", a.manager_blocks,
              "plain \"raw\": also change the bad-block manager's spare and table blocks at its end, which are "
              "otherwise left alone (the manager then forgets its remaps)");
  c->add_flag("--skip-bad-blocks-to-start", a.skip_to_start,
              "count --offset in good blocks: each bad block before it moves the start one block on");
  c->add_flag("--force", a.force, "really change the flash");
}

}  // namespace

// The arguments are held by a shared pointer because parsing and the chosen action both happen
// after this function has returned. Each action captures a copy of the pointer, which keeps the
// fields alive that the options refer to; a local object would be gone by then.
void add_nand_commands(CLI::App& app, Choice* chosen) {
  auto a = std::make_shared<NandArgs>();
  CLI::App* nand = app.add_subcommand("nand", "NAND partitions: bad blocks, a picture of the blocks, contents");
  describe(nand, {"kqhal nand info", "kqhal nand map raw"});

  CLI::App* i = nand->add_subcommand(
      "info", "partitions: sizes, page and spare sizes, ECC statistics, bad blocks by number; with PART, all that "
              "mtdinfo shows of it, the spare bytes free for users and the ECC's strength and step");
  i->add_option("PART", a->name, "one partition, in detail (default: a table of every partition)");
  i->add_flag("--bbm", a->bbm, "add the bad-block manager's view of \"raw\": remapped blocks, spares, table generation");
  i->add_flag("--bytes", a->in_bytes, "sizes in bytes instead of binary units");
  describe(i, {"kqhal nand info", "kqhal nand info raw", "kqhal nand info --bbm", "kqhal --json nand info"});
  // Nothing runs during the parse: the callback only records the action, which is called later
  // with a started session.
  on_run(i, chosen, [a](Session& s) { return nand_info(s, a->name, a->bbm, a->in_bytes); });

  CLI::App* m = nand->add_subcommand("map", "draw every erase block as one cell: erased, written, bad; for \"raw\" the "
                                            "manager's remaps, spares and table copies; for \"sys.info\" its slots");
  m->add_option("PART", a->name, "the partition (default: every partition)");
  m->add_option("--svg", a->svg, "also write the picture as an SVG document into FILE")->type_name("FILE");
  describe(m, {"kqhal nand map", "kqhal nand map raw --svg raw.svg", "kqhal --json nand map sys.info"});
  on_run(m, chosen, [a](Session& s) { return map(s, *a); });

  CLI::App* d = nand->add_subcommand(
      "dump", "copy a partition, or a range of it, into a file (readable by its owner only) or standard output, "
              "reporting the pages the ECC corrected or could not correct as nanddump does");
  d->add_option("NAME", a->name, "the partition (\"sys.info\", \"raw\")")->required();
  // Stored in the same field as the input of write, which is why `file` has a neutral name.
  d->add_option("-o,--output", a->file, "the file to write, - for standard output")->required()->type_name("FILE");
  d->add_option("-s,--offset", a->offset, "first byte, a multiple of the page size (default 0; nanddump -s)")->type_name("BYTES");
  d->add_option("-l,--length", a->length,
                "bytes to dump (default: to the end); the bytes of skipped bad blocks do not count, and a length "
                "that ends inside a page ends the dump there (with --spare, that page and its spare bytes whole), as "
                "with nanddump -l")
      ->type_name("BYTES");
  d->add_flag("--spare,--oob", a->spare, "follow each page with its spare bytes (nanddump -o)");
  d->add_flag("-n,--noecc", a->raw, "read without ECC: the bytes as the cells hold them, nothing corrected or counted");
  add_bbm_option(d, *a);
  // Taken as free text and checked by dump_mode when the command runs, so a wrong word gets the
  // tool's own message.
  d->add_option("--bad-blocks", a->bad_blocks,
                "what a bad block becomes: skip (left out, and the range read on past it), pad (0xff, the default) or "
                "dump (read as it is)")
      ->type_name("skip|pad|dump");
  d->add_flag("--skip-bad-blocks-to-start", a->skip_to_start,
              "count --offset in good blocks: each bad block before it moves the start one block on");
  d->add_flag("--ignore-ecc", a->ignore_ecc,
              "exit 0 when pages could not be corrected (they are reported all the same, and dumped as read)");
  describe(d, {"kqhal nand dump sys.info -o sysinfo.img", "kqhal nand dump raw --spare --bad-blocks=skip -o raw.img",
               "kqhal nand dump raw -s 0xa0000 -l 0x20000 -o block5.bin",
               "kqhal nand dump sys.info -o - | kqhal sysinfo decode -"});
  on_run(d, chosen, [a](Session& s) { return dump(s, *a); });

  CLI::App* e = nand->add_subcommand(
      "erase", "erase whole blocks, skipping bad ones and, on plain \"raw\", the bad-block manager's own blocks "
               "(needs --force)");
  e->add_option("NAME", a->name, "the partition")->required();
  e->add_option("-s,--offset", a->offset, "first byte, a multiple of the block size (default 0)")->type_name("BYTES");
  e->add_option("--length", a->length, "bytes, a multiple of the block size, at least one block (default: to the end)")
      ->type_name("BYTES");
  // The parser accepts this together with --length; erase refuses the pair.
  e->add_option("--blocks", a->blocks, "the number of blocks to erase, in place of --length; 0 erases to the end, as "
                                       "flash_erase's block count")
      ->type_name("N");
  add_change_options(e, *a);
  describe(e, {"kqhal nand erase raw --force", "kqhal nand erase raw --offset 0x20000 --blocks 2 --force",
               "kqhal nand erase raw --bbm --force"});
  on_run(e, chosen, [a](Session& s) { return erase(s, *a); });

  CLI::App* w = nand->add_subcommand(
      "write", "write whole pages into erased flash, skipping bad blocks and, on plain \"raw\", the bad-block "
               "manager's own blocks (needs --force)");
  w->add_option("NAME", a->name, "the partition")->required();
  w->add_option("-s,--offset", a->offset, "first byte, a multiple of the page size (default 0; nandwrite -s)")
      ->type_name("BYTES");
  w->add_option("-i,--input", a->file, "the data, whole pages; - for standard input")->required()->type_name("FILE");
  w->add_flag("-p,--pad", a->pad, "fill a short last page up with 0xff (nandwrite -p)");
  w->add_flag("--spare,--oob", a->spare,
              "the input holds each page followed by its spare bytes, as nand dump --spare writes them: both are "
              "written (nandwrite -o)");
  w->add_flag("-n,--noecc", a->raw,
              "write without ECC: the pages (and with --spare their spare bytes) exactly as given (nandwrite -n)");
  add_change_options(w, *a);
  describe(w, {"kqhal nand write raw --offset 0x20000 -i image.bin --force",
               "kqhal nand write raw -i raw-with-spare.img --spare --force",
               "kqhal nand write raw --bbm -i image.bin --no-skip-bad --force"});
  on_run(w, chosen, [a](Session& s) { return write(s, *a); });
}

}  // namespace kqhal::tools
