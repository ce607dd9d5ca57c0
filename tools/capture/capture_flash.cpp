/*
 * Reads the NAND flash of the running board and rebuilds it on the simulated chip of a captured
 * board. A FlashProbe carries the state through three steps that must run in order. probe_flash
 * fills it with the geometry, the partitions and the bad blocks, copy_flash reads the cells into
 * the chip and adds the pages that could not be read, and settle_flash compares what the kernel
 * shows with what the model shows and records the differences. The last step comes after the copy
 * because the copy's own reads can move the kernel's ECC statistics. Partition-relative offsets
 * address the kernel's nodes, while chip-wide block and page numbers address the model.
 */
#include "tools/capture/capture_flash.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

#include <mtd/mtd-abi.h>

#include <algorithm>
#include <set>

#include "sim/kernel/boundary.h"
#include "sim/nand/nand_mtd.h"
#include "tools/capture/raw_pages.h"
#include "tools/cli/interrupt.h"
#include "tools/cli/session.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

constexpr uint32_t kMarkerBytes = 2;   // the bad-block marker at the start of the spare area
constexpr uint32_t kEccCodeBytes = 3;  // software Hamming: 3 bytes per step

// The attributes the kernel counts into; their texts are rendered live by
// the captured board from the statistics it starts with.
bool is_counter(const std::string& name) {
  return name == "corrected_bits" || name == "ecc_failures" || name == "bad_blocks" || name == "bbt_blocks";
}

std::string attribute_path(int index, const std::string& name) {
  return sim::NandFlash::sysfs_dir(index) + "/" + name;
}

std::string node_of(int index) { return "/dev/mtd" + std::to_string(index); }

std::string named(int index, const std::string& name) { return "mtd" + std::to_string(index) + " \"" + name + "\""; }

// A decimal (or "0x" hexadecimal) attribute, if shown.
std::optional<uint32_t> number(const std::map<std::string, std::string>& texts, const char* name) {
  auto it = texts.find(name);
  if (it == texts.end()) return std::nullopt;
  // Base 0 lets the prefix choose the radix, and parsing stops at the newline, so "2048\n" gives
  // 2048. A text without a leading number leaves end at its start and counts as not shown.
  char* end = nullptr;
  const unsigned long v = strtoul(it->second.c_str(), &end, 0);
  if (end == it->second.c_str()) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// One partition as the kernel shows it.
struct Listed {
  int index = 0;
  std::string name;  // as /proc/mtd lists it
  std::map<std::string, std::string> texts;  // its attributes, as shown
  std::vector<std::string> absent;
  mtd_info_user info{};
};

// The partitions of /proc/mtd, parsed as the library parses it
// (src/mtd/part_info.cpp).
std::vector<Listed> listed_partitions(const std::string& proc_mtd) {
  std::vector<Listed> all;
  size_t at = 0;
  while (at < proc_mtd.size()) {
    const size_t end = proc_mtd.find('\n', at);
    const std::string line = proc_mtd.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // A last line without a newline is still parsed, and the position then moves to the end of the
    // text so that the loop stops.
    at = end == std::string::npos ? proc_mtd.size() : end + 1;
    int index = -1;
    unsigned size = 0, erase = 0;
    char name[64] = {};
    // All four fields must match, so the header line and a line with an empty name are dropped.
    // The name may hold spaces and is cut at 63 characters. Size and erase size are parsed only to
    // reach the name; the values used later come from MEMGETINFO.
    if (sscanf(line.c_str(), "mtd%d: %x %x \"%63[^\"]", &index, &size, &erase, name) == 4 && index >= 0) {
      all.push_back({index, name, {}, {}, {}});
    }
  }
  return all;
}

// Reads the attributes and MEMGETINFO of `p`; false (named in `log`) when
// its node cannot be asked.
bool ask(Listed& p, TreeReader& tree, CaptureLog& log) {
  for (const char* name : sim::NandFlash::attribute_names()) {
    PathFailure failure;
    if (std::optional<std::string> text = tree.peek(attribute_path(p.index, name), &failure)) {
      p.texts[name] = *text;
      continue;
    }
    // A refused attribute lands in this list just like a missing one, and only the log tells them
    // apart. The list becomes the partition's absent_attributes, whose names settle_flash passes
    // over.
    p.absent.push_back(name);
    if (!failure.missing()) log.left_out(attribute_path(p.index, name), failure.text());
  }
  std::string names;
  for (const std::string& a : p.absent) names += (names.empty() ? "" : ", ") + a;
  if (!names.empty()) log.absent(named(p.index, p.name) + " attributes: " + names);
  os::UniqueFd fd(os::kernel().open(node_of(p.index).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || os::kernel().ioctl(fd.get(), MEMGETINFO, &p.info) != 0) {
    log.left_out(named(p.index, p.name), node_of(p.index) + " cannot be asked: " + strerror(errno));
    return false;
  }
  return true;
}

bool is_nand(const mtd_info_user& info) { return info.type == MTD_NANDFLASH || info.type == MTD_MLCNANDFLASH; }

// The chip's geometry from the first NAND partition: the software Hamming
// code the model computes when the kernel shows it (1 bit per 256 or 512
// bytes, its codes at the end of a large page's spare bytes), or else the
// board's own ECC, shown but not computed.
sim::NandGeometry geometry_of(const Listed& p, CaptureLog& log) {
  sim::NandGeometry g;
  g.block_count = 0;  // the partitions give it
  g.page_size = p.info.writesize;
  g.spare_size = p.info.oobsize;
  // Needs a nonzero page size that divides the erase size, which probe_flash checks before the
  // call. A 0x20000-byte block of 2048-byte pages gives 64.
  g.pages_per_block = p.info.erasesize / p.info.writesize;
  g.subpage_size = number(p.texts, "subpagesize").value_or(p.info.writesize);
  g.ecc_step_size = number(p.texts, "ecc_step_size").value_or(0);
  g.ecc_strength = number(p.texts, "ecc_strength").value_or(0);
  // Stays 0 when the kernel shows no step size, which also avoids a division by zero.
  const uint32_t steps = g.ecc_step_size ? g.page_size / g.ecc_step_size : 0;
  const uint32_t ecc_bytes = steps * kEccCodeBytes;
  const std::optional<uint32_t> oobavail = number(p.texts, "oobavail");
  // The order of the tests matters: the step size is known to be 256 or 512 before anything is
  // divided by it, and the spare area is known to hold the marker and the codes before their sizes
  // are subtracted from it. A shown oobavail must equal exactly what is left, or the kernel's
  // layout is another one.
  g.ecc_modelled = g.ecc_strength == 1 && (g.ecc_step_size == 256 || g.ecc_step_size == 512) &&
                   g.page_size % g.ecc_step_size == 0 && g.page_size >= 2048 && g.subpage_size % g.ecc_step_size == 0 &&
                   g.spare_size >= kMarkerBytes + ecc_bytes &&
                   (!oobavail || *oobavail == g.spare_size - kMarkerBytes - ecc_bytes);
  g.layout.marker_bytes = kMarkerBytes;
  g.layout.free_offset = kMarkerBytes;
  if (g.ecc_modelled) {
    // With 2048-byte pages, 64 spare bytes and 256-byte steps there are 8 steps and 24 code bytes:
    // the codes start at byte 40 and bytes 2 to 39, 38 in all, are free. Steps of 512 bytes give
    // 12 code bytes, starting at 52, and 50 free bytes.
    g.layout.ecc_offset = g.spare_size - ecc_bytes;
    g.layout.free_length = g.layout.ecc_offset - kMarkerBytes;
  } else {
    // An offset equal to the spare size leaves no room for codes. The free length follows oobavail
    // but never reaches past the spare area, so 64 spare bytes allow at most 62.
    g.layout.ecc_offset = g.spare_size;
    g.layout.free_length = std::min(oobavail.value_or(g.spare_size - kMarkerBytes), g.spare_size - kMarkerBytes);
    log.left_out("ECC", "the kernel's ECC (" +
                            (g.ecc_strength ? std::to_string(g.ecc_strength) + " bits per " + std::to_string(g.ecc_step_size) +
                                                  " bytes"
                                            : std::string("not shown")) +
                            ") is not the software Hamming code the simulated board computes: replayed reads report "
                            "no ECC events");
  }
  return g;
}

bool same_geometry(const mtd_info_user& a, const mtd_info_user& b) {
  return a.writesize == b.writesize && a.oobsize == b.oobsize && a.erasesize == b.erasesize;
}

// The blocks of `p` the kernel takes as bad, as chip blocks.
std::vector<uint32_t> bad_blocks_of(const sim::CapturedPartition& p, uint32_t block_size) {
  std::vector<uint32_t> bad;
  os::UniqueFd fd(os::kernel().open(node_of(p.index).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return bad;
  for (uint32_t b = 0; b < p.block_count; ++b) {
    // The request takes a byte offset within the partition, whereas the list holds chip blocks,
    // hence first_block is added only to the result.
    loff_t at = static_cast<loff_t>(b) * block_size;
    const int r = os::kernel().ioctl(fd.get(), MEMGETBADBLOCK, &at);
    // Any other failed request leaves its block out of the list and the scan goes on.
    if (r < 0 && errno == EOPNOTSUPP) break;  // no bad-block notion
    if (r > 0) bad.push_back(p.first_block + b);
  }
  return bad;
}

// After a block could not be read whole: reads its pages one by one, raw
// as the block (RawPageReader), keeps those that read on the chip and
// returns the partition's pages that do not.
std::vector<uint32_t> copy_pages_one_by_one(RawPageReader& reader, uint64_t at, const sim::NandGeometry& g,
                                            std::vector<uint8_t>& data, std::vector<uint8_t>& spare) {
  std::vector<uint32_t> unreadable;
  for (uint32_t page = 0; page < g.pages_per_block; ++page) {
    std::vector<uint8_t> d(g.page_size), s(g.spare_size);
    const uint64_t page_at = at + uint64_t{page} * g.page_size;
    if (reader.read(page_at, d, s) != 0) {
      // The number counts from the start of the partition, not of the chip: page 2 of block 3,
      // with 64 pages per block, is 194. copy_flash adds the partition's own start.
      unreadable.push_back(static_cast<uint32_t>(page_at / g.page_size));
      // The failed read may have left part of a page here. Filling both areas with 0xFF makes the
      // page look erased, so copy_flash puts nothing on the chip for it.
      std::fill(d.begin(), d.end(), 0xFF);
      std::fill(s.begin(), s.end(), 0xFF);
    }
    std::copy(d.begin(), d.end(), data.begin() + size_t{page} * g.page_size);
    std::copy(s.begin(), s.end(), spare.begin() + size_t{page} * g.spare_size);
  }
  return unreadable;
}

}  // namespace

// Goes through the partitions in the order of /proc/mtd and keeps those that fit on a single chip.
// The first usable NAND partition fixes the geometry and the later ones must match it; a partition
// that is turned down is logged and does not stop the rest. Without one kept partition the result
// is empty.
std::optional<FlashProbe> probe_flash(TreeReader& tree, CaptureLog& log) {
  PathFailure failure;
  std::optional<std::string> proc_mtd = tree.peek("/proc/mtd", &failure);
  if (!proc_mtd) {
    if (failure.missing()) log.absent("flash: no /proc/mtd, the kernel shows no MTD device");
    else log.left_out("flash", "/proc/mtd " + failure.text());
    return std::nullopt;
  }
  std::vector<Listed> listed = listed_partitions(*proc_mtd);
  FlashProbe probe;
  probe.proc_mtd = *proc_mtd;
  // Points into listed, which must not grow or be reordered while the loop runs.
  const Listed* reference = nullptr;
  // The block after the last kept partition, where the next one is placed if the kernel shows no
  // offset for it.
  uint32_t next_block = 0;
  bool placed_in_order = false;
  for (Listed& p : listed) {
    if (!ask(p, tree, log)) continue;
    if (!is_nand(p.info)) {
      log.left_out(named(p.index, p.name), "not NAND (MTD type " + std::to_string(p.info.type) +
                                               "): the simulated board models NAND flash only");
      continue;
    }
    if (!reference) {
      // geometry_of divides by the page size, so zero has to be turned away first; the test for
      // zero also guards the remainder beside it.
      if (p.info.writesize == 0 || p.info.erasesize % p.info.writesize) {
        log.left_out(named(p.index, p.name), "a geometry the simulated board cannot hold");
        continue;
      }
      reference = &p;
      probe.nand.geometry = geometry_of(p, log);
    } else if (!same_geometry(p.info, reference->info)) {
      log.left_out(named(p.index, p.name), "another geometry than " + named(reference->index, reference->name) +
                                               ": the simulated board holds one chip");
      continue;
    }
    const uint32_t block_size = p.info.erasesize;
    sim::CapturedPartition c;
    c.index = p.index;
    c.name = p.name;
    const std::optional<uint32_t> offset = number(p.texts, "offset");
    if (!offset) placed_in_order = true;
    if (offset && *offset % block_size) {
      log.left_out(named(p.index, p.name), "its offset is not a whole number of erase blocks");
      continue;
    }
    // With 0x20000-byte blocks, an offset of 0x40000 gives first block 2, a size of 0x2000000
    // gives 256 blocks, and next_block becomes 258.
    c.first_block = offset ? *offset / block_size : next_block;
    c.block_count = p.info.size / block_size;
    c.read_only = (p.info.flags & MTD_WRITEABLE) == 0;
    c.absent_attributes = p.absent;
    next_block = c.first_block + c.block_count;
    // The chip must reach the end of the farthest partition, and that need not be the last one
    // listed.
    probe.nand.geometry.block_count = std::max(probe.nand.geometry.block_count, next_block);
    for (uint32_t b : bad_blocks_of(c, block_size)) probe.nand.bad_blocks.push_back(b);
    // Bad blocks are still included here; they are taken off once the list below holds each of
    // them once. The sum is the total of the progress display.
    probe.good_bytes += uint64_t{c.block_count} * block_size;
    probe.nand.partitions.push_back(std::move(c));
  }
  if (probe.nand.partitions.empty()) {
    if (listed.empty()) log.absent("flash: /proc/mtd lists no MTD device");
    else log.left_out("flash", "no partition the simulated board can hold");
    // No flash is modelled on this path, so the listing is kept as a plain file. When there are
    // partitions, settle_flash decides whether the text has to be stored.
    tree.add_file("/proc/mtd", *proc_mtd);
    return std::nullopt;
  }
  if (placed_in_order) {
    log.left_out("offset", "the kernel shows no partition offsets: the partitions lie one after another in the "
                           "order of /proc/mtd");
  }
  // Partitions that overlap report the same chip block more than once. Sorting brings the repeats
  // together, as std::unique drops only neighbours.
  std::sort(probe.nand.bad_blocks.begin(), probe.nand.bad_blocks.end());
  probe.nand.bad_blocks.erase(std::unique(probe.nand.bad_blocks.begin(), probe.nand.bad_blocks.end()),
                              probe.nand.bad_blocks.end());
  probe.good_bytes -= uint64_t{probe.nand.bad_blocks.size()} * probe.nand.geometry.block_size();
  return probe;
}

// Reads each partition block by block through its own node and falls back to single pages where a
// block fails. Throws ToolError when a node does not open, and can be stopped by Ctrl-C between
// blocks.
void copy_flash(sim::LiveBoard& live, FlashProbe& probe, Progress& progress, CaptureLog& log) {
  const sim::NandGeometry& g = probe.nand.geometry;
  sim::NandChip& chip = live.flash->chip();
  const std::set<uint32_t> bad(probe.nand.bad_blocks.begin(), probe.nand.bad_blocks.end());
  // Chip blocks already read, so that a block shared by overlapping partitions is copied through
  // the first of them only.
  std::set<uint32_t> copied;
  std::vector<uint8_t> data(g.block_size()), spare(size_t{g.pages_per_block} * g.spare_size);
  uint64_t done = 0;
  bool memread = true;  // until the kernel shows it has none
  for (const sim::CapturedPartition& p : probe.nand.partitions) {
    os::UniqueFd fd(os::kernel().open(node_of(p.index).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) throw ToolError("cannot open " + node_of(p.index) + " to read it: " + strerror(errno));
    // Raw, as the cells hold the pages: a bit flip the kernel corrects is
    // kept for the replay's ECC to find and count.
    RawPageReader reader(fd.get(), g.page_size, g.spare_size);
    uint32_t unreadable = 0;
    for (uint32_t b = 0; b < p.block_count; ++b) {
      const uint32_t chip_block = p.first_block + b;
      // The insertion both tests and marks the block; its second member is false when an earlier
      // partition has covered it.
      if (bad.count(chip_block) || !copied.insert(chip_block).second) continue;
      stop_if_interrupted("the capture was stopped while reading the flash; nothing was left behind");
      const uint64_t at = uint64_t{b} * g.block_size();
      if (const int err = reader.read(at, data, spare)) {
        // Page by page: the pages that cannot be read are recorded (the
        // replay reads them as uncorrectable), the others kept.
        const std::vector<uint32_t> pages = copy_pages_one_by_one(reader, at, g, data, spare);
        // Turns the partition's page number into the chip's: for a partition that starts at block
        // 8 with 64 pages per block, page 194 becomes 8 * 64 + 194 = 706.
        for (uint32_t page : pages) probe.nand.unreadable_pages.push_back(p.first_block * g.pages_per_block + page);
        unreadable += static_cast<uint32_t>(pages.size());
        // The list is empty when every page reads on its own after the block failed; the data is
        // then complete and there is nothing to report.
        if (!pages.empty())
          log.took("flash", named(p.index, p.name) + " block " + std::to_string(b) + ": " + counted(pages.size(), "page") +
                                " unreadable (" + strerror(err) + "), the first page " + std::to_string(pages.front()) +
                                "; replayed as uncorrectable");
      }
      for (uint32_t page = 0; page < g.pages_per_block; ++page) {
        const uint8_t* d = data.data() + size_t{page} * g.page_size;
        const uint8_t* s = spare.data() + size_t{page} * g.spare_size;
        // Erased NAND holds 0xFF throughout, so such pages are not preset. The spare bytes count
        // as well: a page with blank data but a marker or other bytes in its spare area is still
        // written.
        const bool erased = std::all_of(d, d + g.page_size, [](uint8_t x) { return x == 0xFF; }) &&
                            std::all_of(s, s + g.spare_size, [](uint8_t x) { return x == 0xFF; });
        if (!erased) chip.preset_page(chip_block * g.pages_per_block + page, {d, g.page_size}, {s, g.spare_size});
      }
      done += g.block_size();
      progress.update(done);
    }
    // Counted from the whole chip's list rather than in the loop above, so a bad block shared by
    // two partitions shows up in the line of each.
    const uint32_t bad_here = static_cast<uint32_t>(std::count_if(
        bad.begin(), bad.end(), [&](uint32_t c) { return c >= p.first_block && c < p.first_block + p.block_count; }));
    // Asked after the partition's reads, and the flag keeps the message to one line for the whole
    // flash.
    if (memread && !reader.memread()) {
      memread = false;
      log.took("flash", "read raw in the descriptor's raw mode: the kernel has no MEMREAD");
    }
    std::string line = named(p.index, p.name) + ": " + counted(p.block_count, "block") + " (" +
                       human_size(uint64_t{p.block_count} * g.block_size()) + ") at chip block " +
                       std::to_string(p.first_block) + (p.read_only ? ", read-only" : "");
    if (bad_here) line += ", " + counted(bad_here, "bad block") + " recorded, not read";
    if (unreadable) line += ", " + counted(unreadable, "page") + " unreadable";
    log.took("flash", line);
  }
}

// Needs the chip as copy_flash left it. For each partition the model's counters are started first
// and its attribute texts compared afterwards, because the counter texts are rendered from those
// statistics. What differs goes into the probe, which the caller then copies to the board again.
void settle_flash(sim::LiveBoard& live, FlashProbe& probe, CaptureLog& log) {
  for (sim::CapturedPartition& p : probe.nand.partitions) {
    // The statistics the kernel counted, the capture's own reads included.
    os::UniqueFd fd(os::kernel().open(node_of(p.index).c_str(), O_RDONLY | O_CLOEXEC));
    mtd_ecc_stats stats{};
    if (fd.valid() && os::kernel().ioctl(fd.get(), ECCGETSTATS, &stats) == 0) {
      p.ecc_corrected = stats.corrected;
      p.ecc_failed = stats.failed;
      const mtd_ecc_stats counted_here = live.flash->ecc_stats(p.index);
      // Only the excess over the model's own count is kept: 5 in the kernel against 3 in the model
      // gives 2. When the kernel counts fewer the result is 0, as the unsigned subtraction would
      // wrap.
      p.bad_blocks_counted_again = stats.badblocks > counted_here.badblocks ? stats.badblocks - counted_here.badblocks : 0;
      live.flash->start_counters(p.index, p.ecc_corrected, p.ecc_failed, p.bad_blocks_counted_again);
    }
    for (const char* name : sim::NandFlash::attribute_names()) {
      if (std::find(p.absent_attributes.begin(), p.absent_attributes.end(), name) != p.absent_attributes.end()) continue;
      const std::string path = attribute_path(p.index, name);
      const std::optional<std::string> kernel_text = read_board_file(os::kernel(), path);
      const std::optional<std::string> model_text = read_board_file(*live.board, path);
      // An attribute the model does not show compares unequal to any kernel text, so it is handled
      // as a difference too. One the kernel no longer gives is skipped.
      if (!kernel_text || kernel_text == model_text) continue;
      // A stored text would hold a counter still on the replay, so the difference is only logged.
      if (is_counter(name)) {
        log.left_out(path, "shows \"" + *kernel_text + "\" where the simulated board counts \"" +
                               model_text.value_or("") + "\"");
        continue;
      }
      p.attributes[name] = *kernel_text;
    }
  }
  // The kernel's listing is stored only when the model's own rendering is not identical to it,
  // byte for byte.
  if (read_board_file(*live.board, "/proc/mtd") != probe.proc_mtd) probe.nand.proc_mtd = probe.proc_mtd;
}

}  // namespace kqhal::tools
