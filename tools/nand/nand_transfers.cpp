#include "tools/nand/nand_transfers.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "tools/cli/interrupt.h"
#include "tools/cli/progress.h"
#include "tools/cli/text_units.h"
#include "tools/nand/manager_blocks.h"
#include "tools/nand/raw_pages.h"

namespace kqhal::tools {
namespace {

std::string of_partition(const NandPartition& p) { return " of " + p.label(); }

// Whether the `n` bytes are all 0xFF (erased flash).
bool all_ff(const uint8_t* bytes, size_t n) {
  return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0xFF; });
}

// "page 1349 at 0x002a2800 (block 21)".
std::string page_text(const NandPartition& p, uint32_t offset) {
  const uint32_t ps = p.geometry().PageSize;
  return "page " + std::to_string(offset / ps) + " at " + hex_text(offset, 8) + " (block " +
         std::to_string(offset / p.block_size()) + ")";
}

// "12 KiB (12288 bytes)".
std::string bytes_text(uint64_t bytes) { return counted(bytes, "byte") + " (" + human_size(bytes) + ")"; }

// Notes the manager's remaps of the last operation, with a notice each.
void note_remaps(Session& s, const NandPartition& p, const std::vector<NandBbmReMapBlk>& before, BlockReport& report) {
  if (!p.managed()) return;
  for (const auto& moved : p.remaps_since(before)) {
    s.notice("block " + std::to_string(moved["block"].get<uint32_t>()) + " failed; the bad-block manager moved it onto spare block " +
             std::to_string(moved["spare_block"].get<uint32_t>()));
    report.remapped.push_back(moved);
  }
}

void mark_failed_block(Session& s, NandPartition& p, uint32_t block, BlockReport& report) {
  p.mark_bad(block);
  report.marked_bad.push_back(block);
  s.notice("marked " + p.block_text(block) + " bad");
}

// The reason of a library call that failed: the errno of the flash request
// that failed, or, when none did, a refusal before any request.
std::string failure_reason(const Session& s) {
  return s.transfer_failed() ? s.transfer_reason() : "refused by the library before any request (-v shows its log)";
}

// ---- writes -------------------------------------------------------------------

// Pages of the input, the block they go to, and the bad blocks skipped
// just before it.
struct Piece {
  uint32_t block;
  uint32_t offset;      // of its first page, in the partition
  uint64_t first_page;  // of the input
  uint32_t pages;
  std::vector<uint32_t> skipped_before;
};

// Where the input's pages from `first_page` go, from byte `offset` on:
// the good blocks in order below `limit`, bad ones skipped (or refused).
// Nothing is written or said here: a refusal comes before any notice.
std::vector<Piece> plan_pieces(const NandPartition& p, uint32_t offset, uint64_t first_page, uint64_t pages,
                               const WriteOptions& o, uint32_t limit, const std::string& what, const std::string& before) {
  std::vector<Piece> pieces;
  std::vector<uint32_t> skipped;
  const uint32_t bs = p.block_size(), ps = p.geometry().PageSize;
  uint32_t block = offset / bs, within = offset % bs;
  uint64_t left = pages, room = 0;
  for (; left > 0 && block < limit; ++block, within = 0) {
    if (p.is_bad(block)) {
      if (!o.policy.skip_bad)
        throw ToolError(p.block_text(block) + of_partition(p) + " is bad and --no-skip-bad was given: nothing " +
                        (before.empty() ? "written" : "more written" + before));
      skipped.push_back(block);
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>((bs - within) / ps, left));
    pieces.push_back({block, block * bs + within, first_page + (pages - left), n, std::move(skipped)});
    skipped.clear();
    room += bs - within;
    left -= n;
  }
  if (left > 0) {
    const std::optional<ManagerBlocks> m = manager_blocks_of(p);
    const bool guarded = m && limit == m->first_spare;
    throw ToolError("the good blocks" + of_partition(p) + " from " + hex_text(offset, 8) +
                    (guarded ? " up to the bad-block manager's " + m->text() : "") + " hold " + counted(room, "byte") +
                    "; " + what + " has " + counted(pages * ps, "byte") + ": nothing " +
                    (before.empty() ? "written" : "more written" + before) +
                    (guarded ? " (" + manager_blocks_ways() + ")" : ""));
  }
  return pieces;
}

// Refuses, naming the page, a piece whose pages are not erased: data
// bytes, and spare bytes when the write gives them.
void check_erased(const NandPartition& p, const Piece& piece, bool spare, const std::string& before) {
  const NandInfo& g = p.geometry();
  std::vector<uint8_t> data(size_t{piece.pages} * g.PageSize), oob(g.SpareSize);
  if (kqhal_NandRead(p.handle(), piece.offset, data.data(), static_cast<uint32_t>(data.size())) != data.size())
    throw ToolError("cannot read " + p.block_text(piece.block) + of_partition(p) + " to check it is erased: nothing " +
                    (before.empty() ? "written" : "more written" + before));
  for (uint32_t i = 0; i < piece.pages; ++i) {
    const uint32_t at = piece.offset + i * g.PageSize;
    bool erased = all_ff(data.data() + size_t{i} * g.PageSize, g.PageSize);
    if (erased && spare)
      erased = kqhal_NandReadSpare(p.handle(), at, oob.data(), g.SpareSize) == g.SpareSize && all_ff(oob.data(), oob.size());
    if (!erased)
      throw ToolError("write" + of_partition(p) + " refused: " + page_text(p, at) + " is not erased: nothing " +
                      (before.empty() ? "written" : "more written" + before));
  }
}

// Programs one page through the library, or raw when `raw` is given
// (`raw_error` then gets its errno): true, or false with the session's
// failure witness (or `raw_error`) knowing why.
bool program_page(NandPartition& p, RawPages* raw, uint32_t at, const uint8_t* data, const uint8_t* spare,
                  int& raw_error) {
  const NandInfo& g = p.geometry();
  if (raw) return (raw_error = raw->write(at, data, spare)) == 0;
  if (spare) return kqhal_NandWriteWithSpare(p.handle(), at, data, g.PageSize, spare, g.SpareSize) == 1;
  return kqhal_NandWrite(p.handle(), at, data, g.PageSize) == g.PageSize;
}

}  // namespace

nlohmann::json BlockReport::json() const {
  return {{"skipped_blocks", skipped}, {"marked_bad", marked_bad}, {"left_alone", left_alone}, {"remapped", remapped}};
}

std::string blocks_text(const std::vector<uint32_t>& blocks) {
  if (blocks.empty()) return "no block";
  std::vector<std::string> runs;
  for (size_t i = 0; i < blocks.size();) {
    size_t j = i;
    while (j + 1 < blocks.size() && blocks[j + 1] == blocks[j] + 1) ++j;
    runs.push_back(j - i >= 2 ? std::to_string(blocks[i]) + "-" + std::to_string(blocks[j]) : std::to_string(blocks[i]));
    if (j - i == 1) runs.push_back(std::to_string(blocks[j]));
    i = j + 1;
  }
  std::string text = blocks.size() == 1 ? "block " : "blocks ";
  for (size_t i = 0; i < runs.size(); ++i) text += (i == 0 ? "" : i + 1 == runs.size() ? " and " : ", ") + runs[i];
  return text;
}

uint32_t good_block_offset(const NandPartition& p, uint32_t offset, std::vector<uint32_t>& passed) {
  const uint32_t bs = p.block_size();
  uint32_t good = 0, block = 0;
  for (; block < p.block_count() && good < offset / bs; ++block) {
    if (!p.is_bad(block)) ++good;
    else passed.push_back(block);
  }
  return block * bs + offset % bs;
}

std::vector<uint32_t> erase_blocks(Session& s, NandPartition& p, uint32_t first, uint32_t count,
                                   const BadBlockPolicy& policy, bool manager_blocks, BlockReport& report) {
  const std::optional<ManagerBlocks> m = manager_blocks ? std::nullopt : manager_blocks_of(p);
  for (uint32_t b = first; b < first + count; ++b) {
    if (m && m->contains(b)) report.left_alone.push_back(b);
  }
  if (report.left_alone.size() == count)
    throw ToolError("nothing erased: blocks " + std::to_string(first) + "-" + std::to_string(first + count - 1) +
                    of_partition(p) + " are left alone, " + manager_blocks_reason(*m));
  if (!policy.skip_bad) {
    for (uint32_t b = first; b < first + count; ++b) {
      if (!(m && m->contains(b)) && p.is_bad(b))
        throw ToolError(p.block_text(b) + of_partition(p) + " is bad and --no-skip-bad was given: nothing erased");
    }
  }
  if (!report.left_alone.empty())
    s.notice("leaving " + blocks_text(report.left_alone) + of_partition(p) + " alone: " + manager_blocks_reason(*m));
  std::vector<uint32_t> erased;
  std::vector<std::string> failures;
  Progress progress("erasing", uint64_t{count} * p.block_size(), s.quiet());
  for (uint32_t b = first; b < first + count; ++b) {
    stop_if_interrupted("erased " + counted(erased.size(), "block") + of_partition(p) + " (" + blocks_text(erased) +
                            ")",
                        {{"erased_blocks", erased}});
    progress.update(uint64_t{b - first} * p.block_size());
    if (m && m->contains(b)) continue;
    if (p.is_bad(b)) {
      s.notice("skipping bad " + p.block_text(b));
      report.skipped.push_back(b);
      continue;
    }
    const auto before = p.entries();
    s.begin_transfer();
    const bool ok = kqhal_NandErase(p.handle(), b * p.block_size(), p.block_size()) == 1;
    const std::string why = failure_reason(s);
    note_remaps(s, p, before, report);
    if (ok) {
      erased.push_back(b);
      continue;
    }
    // Only a failure the flash reported marks the block.
    if (policy.mark_bad && s.transfer_failed()) {
      s.notice("erase of " + p.block_text(b) + " failed: " + why);
      mark_failed_block(s, p, b, report);
      continue;
    }
    failures.push_back("erase of " + p.block_text(b) + of_partition(p) + " failed: " + why);
  }
  progress.update(uint64_t{count} * p.block_size());
  progress.finish();
  nlohmann::json details{{"erased_blocks", erased}};
  details.update(report.json());
  if (failures.size() == 1) throw ToolError(failures.front(), details);
  if (!failures.empty()) {
    for (const std::string& f : failures) s.error_line(f);
    throw ToolError("erase of " + counted(failures.size(), "good block") + of_partition(p) + " failed", details);
  }
  return erased;
}

WriteResult write_pages(Session& s, NandPartition& p, uint32_t offset, const std::vector<uint8_t>& input,
                        const std::string& name, const WriteOptions& o, BlockReport& report) {
  const NandInfo& g = p.geometry();
  const uint32_t record = g.PageSize + (o.spare ? g.SpareSize : 0);
  const uint64_t pages = input.size() / record;
  const std::optional<ManagerBlocks> m = o.manager_blocks ? std::nullopt : manager_blocks_of(p);
  const uint32_t limit = m ? m->first_spare : p.block_count();
  std::unique_ptr<RawPages> raw = o.raw ? std::make_unique<RawPages>(p, true) : nullptr;

  WriteResult result;
  uint64_t written_pages = 0;
  // What a failure or refusal after some pages landed says of them.
  auto before_text = [&]() -> std::string {
    if (written_pages == 0) return "";
    return "; " + bytes_text(written_pages * g.PageSize) + " of " + name + " were written before, into " +
           blocks_text(result.blocks);
  };
  auto details = [&] {
    nlohmann::json j{{"written_bytes", written_pages * g.PageSize}, {"blocks", result.blocks}};
    j.update(report.json());
    return j;
  };
  auto plan = [&](uint32_t from, uint64_t first_page, const std::string& what) {
    std::vector<Piece> planned;
    try {
      planned = plan_pieces(p, from, first_page, pages - first_page, o, limit, what, before_text());
      for (const Piece& piece : planned) check_erased(p, piece, o.spare, before_text());
    } catch (const ToolError& e) {
      throw ToolError(e.what(), details());
    }
    return planned;
  };

  std::vector<Piece> pieces = plan(offset, 0, "the data");
  Progress progress("writing", pages * g.PageSize, s.quiet());
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece piece = pieces[i];
    for (uint32_t bad : piece.skipped_before) {
      s.notice("skipping bad " + p.block_text(bad));
      report.skipped.push_back(bad);
    }
    for (uint32_t k = 0; k < piece.pages; ++k) {
      stop_if_interrupted("wrote " + bytes_text(written_pages * g.PageSize) + " of " + name + " to " + p.label() +
                              (result.blocks.empty() ? "" : ", into " + blocks_text(result.blocks)),
                          details());
      const uint8_t* page = input.data() + (piece.first_page + k) * record;
      const uint32_t at = piece.offset + k * g.PageSize;
      const auto entries = p.entries();
      s.begin_transfer();
      int raw_error = 0;
      const bool ok = program_page(p, raw.get(), at, page, o.spare ? page + g.PageSize : nullptr, raw_error);
      note_remaps(s, p, entries, report);
      if (ok) {
        if (result.blocks.empty() || result.blocks.back() != piece.block) result.blocks.push_back(piece.block);
        if (written_pages == 0) result.offset = at;
        ++written_pages;
        progress.update(written_pages * g.PageSize);
        continue;
      }
      // A program the flash failed (the request's errno), or a refusal
      // before any request; a raw write's own request says which.
      const bool programmed = raw ? raw_error != EOPNOTSUPP && raw_error != ENOTTY : s.transfer_failed();
      if (raw && !programmed)
        throw ToolError("write" + of_partition(p) + " without ECC refused: the kernel takes neither MEMWRITE with "
                        "MTD_OPS_RAW nor the raw file mode (" + std::string(strerror(raw_error)) + ")" + before_text(),
                        details());
      const std::string why = raw ? strerror(raw_error) : failure_reason(s);
      if (!o.policy.mark_bad || !programmed)
        throw ToolError("write" + of_partition(p) + " failed: " + page_text(p, at) + ": " + why + before_text(), details());
      // As nandwrite --markbad: the block is marked bad and its data, with
      // all that follows, goes to the next good blocks.
      s.notice("write of " + page_text(p, at) + " failed: " + why);
      mark_failed_block(s, p, piece.block, report);
      if (!result.blocks.empty() && result.blocks.back() == piece.block) result.blocks.pop_back();
      written_pages -= k;  // the block's pages written before are in a bad block now
      if (written_pages == 0) result.offset = 0;
      const uint32_t next = piece.block + 1;
      if (next >= limit)
        throw ToolError("write" + of_partition(p) + " failed: no block left after " + p.block_text(piece.block) +
                            (m && next == m->first_spare ? " before the bad-block manager's blocks (" + m->text() + ")" : "") +
                            before_text(),
                        details());
      std::vector<Piece> rest = plan(next * p.block_size(), piece.first_page, "the data left");
      pieces.resize(i + 1);
      pieces.insert(pieces.end(), rest.begin(), rest.end());
      break;
    }
  }
  progress.finish();
  return result;
}

// ---- dumps ----------------------------------------------------------------------

nlohmann::json DumpResult::json(uint32_t page_size) const {
  auto events = [page_size](const std::vector<EccEvent>& list) {
    nlohmann::json all = nlohmann::json::array();
    for (const EccEvent& e : list) all.push_back({{"offset", e.offset}, {"page", e.offset / page_size}, {"bitflips", e.steps}});
    return all;
  };
  return {{"bytes", bytes},
          {"end", end},
          {"bad_blocks", bad},
          {"ecc", {{"corrected", events(corrected)}, {"uncorrectable", events(uncorrectable)}}}};
}

DumpResult dump_pages(Session& s, NandPartition& p, DataOutput& out, const DumpOptions& o) {
  const NandInfo& g = p.geometry();
  const uint32_t bs = g.BlockSize, ps = g.PageSize, size = g.Size;
  const uint64_t record = ps + (o.spare ? g.SpareSize : 0);
  DumpResult r;
  // One past the last byte asked for: a length that ends inside a page
  // dumps that page's data up to it (its spare bytes, when dumped, whole),
  // as nanddump -l does.
  uint64_t end = o.length ? std::min<uint64_t>(size, uint64_t{o.offset} + *o.length) : size;
  std::unique_ptr<RawPages> raw = o.raw ? std::make_unique<RawPages>(p, false) : nullptr;
  std::vector<uint8_t> data(ps), oob(g.SpareSize);
  // The bytes of the dump for the partition's bytes [at, until): the data
  // up to `until`, with whole pages of spare bytes when they are dumped.
  auto dumped_bytes = [&](uint64_t at, uint64_t until) {
    return o.spare ? (until - at + ps - 1) / ps * record : until - at;
  };
  Progress progress("dumping", end - o.offset, s.quiet());
  for (uint64_t at = o.offset; at < end;) {
    const uint32_t block = static_cast<uint32_t>(at / bs);
    const uint64_t next_block = uint64_t{block + 1} * bs;
    const uint64_t block_end = std::min<uint64_t>(end, next_block);
    if (p.is_bad(block)) {
      r.bad.push_back(block);
      if (o.mode == BadBlockDump::kSkip) {
        // The range reads on past a skipped block, as nanddump's does: the
        // block's bytes from the start count for nothing. (From a start
        // inside the block, nanddump moves the rest of the range a whole
        // block on, into the next block at the same place, leaving out
        // the pages before it; this reads that block from its start.)
        s.notice("skipping bad " + p.block_text(block));
        end = std::min<uint64_t>(size, end + (next_block - at));
        at = next_block;
        continue;
      }
      if (o.mode == BadBlockDump::kPad) {
        s.notice("padding bad " + p.block_text(block) + " with 0xff");
        out.fill(0xFF, dumped_bytes(at, block_end));
        r.bytes += dumped_bytes(at, block_end);
        at = block_end;
        continue;
      }
      s.notice("dumping bad " + p.block_text(block) + " as it reads");
    }
    for (; at < block_end; at += ps) {
      out.stop_if_interrupted("dumped " + bytes_text(r.bytes) + of_partition(p));
      const uint32_t page_at = static_cast<uint32_t>(at);
      mtd_ecc_stats before{}, after{};
      const bool counted_stats = !raw && p.ecc_stats(before);
      s.begin_transfer();
      int err = 0;
      const bool ok = raw ? (err = raw->read(page_at, data.data(), o.spare ? oob.data() : nullptr)) == 0
                          : kqhal_NandRead(p.handle(), page_at, data.data(), ps) == ps;
      if (!ok && raw && (err == ENOTTY || err == EOPNOTSUPP))
        throw ToolError("read of " + p.label() + " without ECC refused: the kernel takes neither MEMREAD with "
                        "MTD_OPS_RAW nor the raw file mode (" + std::string(strerror(err)) + ")");
      if (!ok)
        throw ToolError("read of " + page_text(p, page_at) + of_partition(p) + " failed: " +
                            (raw ? strerror(err) : failure_reason(s)) + "; " + bytes_text(r.bytes) + " before it went to " +
                            out.name(),
                        {{"bytes", r.bytes}, {"file", out.name()}});
      if (counted_stats && p.ecc_stats(after)) {
        // nanddump's own words, for the page read.
        if (after.failed != before.failed) {
          r.uncorrectable.push_back({page_at, after.failed - before.failed});
          s.notice("ECC: " + std::to_string(after.failed - before.failed) + " uncorrectable bitflip(s) at offset " +
                   hex_text(page_at, 8));
        }
        if (after.corrected != before.corrected) {
          r.corrected.push_back({page_at, after.corrected - before.corrected});
          s.notice("ECC: " + std::to_string(after.corrected - before.corrected) + " corrected bitflip(s) at offset " +
                   hex_text(page_at, 8));
        }
      }
      // Without spare bytes, a last page cut where the range ends.
      out.write(data.data(), o.spare ? ps : std::min<uint64_t>(ps, end - at));
      if (o.spare) {
        if (!raw) {
          s.begin_transfer();
          if (kqhal_NandReadSpare(p.handle(), page_at, oob.data(), g.SpareSize) != g.SpareSize)
            throw ToolError("read of the spare bytes of " + page_text(p, page_at) + of_partition(p) + " failed: " +
                                failure_reason(s) + "; " + bytes_text(r.bytes + ps) + " before them went to " + out.name(),
                            {{"bytes", r.bytes + ps}, {"file", out.name()}});
        }
        out.write(oob.data(), oob.size());
      }
      r.bytes += dumped_bytes(at, std::min<uint64_t>(end, at + ps));
      progress.update(std::min<uint64_t>(end, at + ps) - o.offset);
    }
  }
  r.end = static_cast<uint32_t>(end);
  progress.finish();
  return r;
}

}  // namespace kqhal::tools
