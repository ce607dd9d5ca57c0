#include "tools/nand/nand_transfers.h"

#include <errno.h>
#include <string.h>

#include <algorithm>

#include "tools/cli/progress.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

std::string of_partition(const NandPartition& p) { return " of " + p.label(); }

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

// A piece of the data, the block it goes to, and the bad blocks skipped
// just before it.
struct Piece {
  uint32_t block;
  uint32_t offset;  // byte offset in the partition
  size_t data_at;   // first data byte
  uint32_t length;
  std::vector<uint32_t> skipped_before;
};

// Where `length` bytes from `data_at` go, from byte `offset` on: the good
// blocks in order, bad ones skipped (or refused). Nothing is written or
// said here: a refusal comes before any notice.
std::vector<Piece> plan_pieces(const NandPartition& p, uint32_t offset, size_t data_at, size_t length,
                               const BadBlockPolicy& policy, const std::string& what) {
  std::vector<Piece> pieces;
  std::vector<uint32_t> skipped;
  const uint32_t bs = p.block_size();
  uint32_t block = offset / bs, within = offset % bs;
  size_t left = length;
  uint64_t room = 0;
  for (; left > 0 && block < p.block_count(); ++block, within = 0) {
    if (p.is_bad(block)) {
      if (!policy.skip_bad)
        throw ToolError(p.block_text(block) + of_partition(p) + " is bad and --no-skip-bad was given: nothing written");
      skipped.push_back(block);
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(bs - within, left));
    pieces.push_back({block, block * bs + within, data_at + (length - left), n, std::move(skipped)});
    skipped.clear();
    room += bs - within;
    left -= n;
  }
  if (left > 0)
    throw ToolError("the good blocks" + of_partition(p) + " from " + hex_text(offset, 8) + " hold " +
                    counted(room, "byte") + "; " + what + " has " + counted(length, "byte") + ": nothing written");
  return pieces;
}

// After the write of `piece` failed: the page that failed and why. The
// library refuses, before it programs anything, a range that is not
// erased (no request fails); otherwise a program failed (the session
// knows why) and the first page that does not hold the data is where it
// stopped.
std::string failing_page(const Session& s, const NandPartition& p, const Piece& piece, const std::vector<uint8_t>& data) {
  const bool programmed = s.transfer_failed();
  const std::string why = s.transfer_reason();
  const uint32_t ps = p.geometry().PageSize;
  std::vector<uint8_t> page(ps);
  auto where = [&](uint32_t at) {
    return "page " + std::to_string((piece.offset + at) / ps) + " at " + hex_text(piece.offset + at, 8) + " (block " +
           std::to_string(piece.block) + ")";
  };
  for (uint32_t at = 0; at < piece.length; at += ps) {
    if (kqhal_NandRead(p.handle(), piece.offset + at, page.data(), ps) != ps) return where(at) + ": cannot be read back";
    const bool erased = std::all_of(page.begin(), page.end(), [](uint8_t b) { return b == 0xFF; });
    if (!programmed && !erased) return where(at) + " is not erased";
    if (programmed && memcmp(page.data(), data.data() + piece.data_at + at, ps) != 0) return where(at) + ": " + why;
  }
  return where(0) + ": " + why;
}

}  // namespace

nlohmann::json BlockReport::json() const {
  return {{"skipped_blocks", skipped}, {"marked_bad", marked_bad}, {"remapped", remapped}};
}

std::vector<uint32_t> erase_blocks(Session& s, NandPartition& p, uint32_t first, uint32_t count,
                                   const BadBlockPolicy& policy, BlockReport& report) {
  if (!policy.skip_bad) {
    for (uint32_t b = first; b < first + count; ++b) {
      if (p.is_bad(b))
        throw ToolError(p.block_text(b) + of_partition(p) + " is bad and --no-skip-bad was given: nothing erased");
    }
  }
  std::vector<uint32_t> erased;
  std::vector<std::string> failures;
  Progress progress("erasing", uint64_t{count} * p.block_size(), s.quiet());
  for (uint32_t b = first; b < first + count; ++b) {
    progress.update(uint64_t{b - first} * p.block_size());
    if (p.is_bad(b)) {
      s.notice("skipping bad " + p.block_text(b));
      report.skipped.push_back(b);
      continue;
    }
    const auto before = p.entries();
    s.begin_transfer();
    const bool ok = kqhal_NandErase(p.handle(), b * p.block_size(), p.block_size()) == 1;
    const std::string why = s.transfer_reason();
    note_remaps(s, p, before, report);
    if (ok) {
      erased.push_back(b);
      continue;
    }
    if (policy.mark_bad) {
      s.notice("erase of " + p.block_text(b) + " failed: " + why);
      mark_failed_block(s, p, b, report);
      continue;
    }
    failures.push_back("erase of " + p.block_text(b) + of_partition(p) + " failed: " + why);
  }
  progress.update(uint64_t{count} * p.block_size());
  progress.finish();
  if (failures.size() == 1) throw ToolError(failures.front());
  if (!failures.empty()) {
    for (const std::string& f : failures) s.error_line(f);
    throw ToolError("erase of " + counted(failures.size(), "good block") + of_partition(p) + " failed");
  }
  return erased;
}

std::vector<uint32_t> write_data(Session& s, NandPartition& p, uint32_t offset, const std::vector<uint8_t>& data,
                                 const BadBlockPolicy& policy, BlockReport& report) {
  std::vector<uint32_t> written;
  std::vector<Piece> pieces = plan_pieces(p, offset, 0, data.size(), policy, "the data");
  Progress progress("writing", data.size(), s.quiet());
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece piece = pieces[i];
    for (uint32_t bad : piece.skipped_before) {
      s.notice("skipping bad " + p.block_text(bad));
      report.skipped.push_back(bad);
    }
    const auto before = p.entries();
    s.begin_transfer();
    const bool ok = kqhal_NandWrite(p.handle(), piece.offset, data.data() + piece.data_at, piece.length) == piece.length;
    note_remaps(s, p, before, report);
    if (ok) {
      written.push_back(piece.block);
      progress.update(piece.data_at + piece.length);
      continue;
    }
    const std::string why = failing_page(s, p, piece, data);
    if (!policy.mark_bad) throw ToolError("write" + of_partition(p) + " failed: " + why);
    // As nandwrite --markbad: the block is marked bad and its data, with
    // all that follows, goes to the next good blocks.
    s.notice("write failed: " + why);
    mark_failed_block(s, p, piece.block, report);
    const uint32_t next = (piece.block + 1) * p.block_size();
    if (next >= p.geometry().Size)
      throw ToolError("write" + of_partition(p) + " failed: no block left after " + p.block_text(piece.block));
    std::vector<Piece> rest = plan_pieces(p, next, piece.data_at, data.size() - piece.data_at, policy, "the data left");
    pieces.resize(i + 1);
    pieces.insert(pieces.end(), rest.begin(), rest.end());
  }
  progress.finish();
  return written;
}

uint64_t dump_blocks(Session& s, NandPartition& p, DataOutput& out, bool spare, BadBlockDump mode,
                     std::vector<uint32_t>& bad) {
  const NandInfo& g = p.geometry();
  const uint32_t pages = g.BlockSize / g.PageSize;
  std::vector<uint8_t> block(g.BlockSize), oob(g.SpareSize);
  uint64_t bytes = 0;
  Progress progress("dumping", uint64_t{p.block_count()} * g.BlockSize, s.quiet());
  for (uint32_t b = 0; b < p.block_count(); ++b) {
    const uint32_t at = b * g.BlockSize;
    const uint64_t block_bytes = g.BlockSize + (spare ? uint64_t{pages} * g.SpareSize : 0);
    if (p.is_bad(b)) {
      bad.push_back(b);
      if (mode == BadBlockDump::kSkip) {
        s.notice("skipping bad " + p.block_text(b));
        continue;
      }
      if (mode == BadBlockDump::kPad) {
        s.notice("padding bad " + p.block_text(b) + " with 0xff");
        out.fill(0xFF, block_bytes);
        bytes += block_bytes;
        continue;
      }
      s.notice("dumping bad " + p.block_text(b) + " as it reads");
    }
    s.begin_transfer();
    if (kqhal_NandRead(p.handle(), at, block.data(), g.BlockSize) != g.BlockSize) {
      const std::string block_reason = s.transfer_reason();
      // The page that fails on its own.
      for (uint32_t page = 0; page < pages; ++page) {
        s.begin_transfer();
        if (kqhal_NandRead(p.handle(), at + page * g.PageSize, block.data(), g.PageSize) != g.PageSize)
          throw ToolError("read of page " + std::to_string(at / g.PageSize + page) + " at " +
                          hex_text(at + page * g.PageSize, 8) + of_partition(p) + " failed: " + s.transfer_reason());
      }
      throw ToolError("read of " + p.block_text(b) + of_partition(p) + " failed: " + block_reason);
    }
    for (uint32_t page = 0; page < pages; ++page) {
      out.write(block.data() + page * g.PageSize, g.PageSize);
      if (!spare) continue;
      const uint32_t page_at = at + page * g.PageSize;
      s.begin_transfer();
      if (kqhal_NandReadSpare(p.handle(), page_at, oob.data(), g.SpareSize) != g.SpareSize)
        throw ToolError("read of the spare bytes of page " + std::to_string(page_at / g.PageSize) + " at " +
                        hex_text(page_at, 8) + of_partition(p) + " failed: " + s.transfer_reason());
      out.write(oob.data(), oob.size());
    }
    bytes += block_bytes;
    progress.update(uint64_t{b + 1} * g.BlockSize);
  }
  progress.finish();
  return bytes;
}

}  // namespace kqhal::tools
