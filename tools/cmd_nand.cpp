// kqhal nand info|dump|erase|write: the NAND partitions and their contents.
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kqhal_nand.h"
#include "mtd.h"
#include "tools/commands.h"

namespace kqhal::tools {
namespace {

constexpr int kMaxMtd = 32;  // MTD numbers looked at

std::string text(const char* s, size_t size) {
  std::string t(s, strnlen(s, size));
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  return t;
}

int info(Session& s) {
  nlohmann::json all = nlohmann::json::array();
  for (int index = 0; index < kMaxMtd; ++index) {
    MtdPartInfo p;
    if (Mtd_GetPartInfoByIndex(index, &p) != 0 || p.size == 0xFFFFFFFFu) continue;
    all.push_back({{"index", index}, {"name", text(p.name, sizeof p.name)}, {"size", p.size}, {"offset", p.offset},
                   {"erase_size", p.erasesize}, {"page_size", p.writesize}, {"spare_size", p.oobsize},
                   {"bad_blocks", p.bad_blocks}, {"ecc_corrected", p.corrected_bits}, {"ecc_failures", p.ecc_failures},
                   {"writable", (p.flags & 0x400) != 0}});
  }
  if (all.empty()) throw ToolError("no MTD partition found");
  if (s.json()) {
    s.print_json(all);
    return 0;
  }
  for (const auto& p : all) {
    fprintf(s.out(), "mtd%-2d %-10s %9u bytes at 0x%08x  block %u, page %u+%u  bad %u  ecc corrected %u failed %u%s\n",
            p["index"].get<int>(), p["name"].get<std::string>().c_str(), p["size"].get<unsigned>(),
            p["offset"].get<unsigned>(), p["erase_size"].get<unsigned>(), p["page_size"].get<unsigned>(),
            p["spare_size"].get<unsigned>(), p["bad_blocks"].get<unsigned>(), p["ecc_corrected"].get<unsigned>(),
            p["ecc_failures"].get<unsigned>(), p["writable"].get<bool>() ? "" : "  read-only");
  }
  return 0;
}

struct DumpArgs {
  std::string name, file;
  bool spare = false;
};

// The partition's bytes, page by page, each followed by its spare bytes
// with --spare.
int dump(Session& s, const DumpArgs& a) {
  NandHandle* h = kqhal_NandOpen(a.name.c_str(), 0);
  if (!h) throw ToolError("no NAND partition \"" + a.name + "\"");
  NandInfo geometry{};
  kqhal_NandGetInfo(h, &geometry);
  std::ofstream out(a.file, std::ios::binary | std::ios::trunc);
  bool ok = static_cast<bool>(out) && geometry.PageSize > 0;
  std::vector<uint8_t> page(geometry.PageSize), spare(geometry.SpareSize);
  for (uint32_t at = 0; ok && at < geometry.Size; at += geometry.PageSize) {
    ok = kqhal_NandRead(h, at, page.data(), geometry.PageSize) == geometry.PageSize;
    out.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
    if (ok && a.spare) {
      ok = kqhal_NandReadSpare(h, at, spare.data(), geometry.SpareSize) == geometry.SpareSize;
      out.write(reinterpret_cast<const char*>(spare.data()), static_cast<std::streamsize>(spare.size()));
    }
  }
  kqhal_NandClose(&h);
  if (!ok || !out.flush()) throw ToolError("dump of \"" + a.name + "\" into " + a.file + " failed");
  if (s.json()) s.print_json({{"name", a.name}, {"file", a.file}, {"bytes", geometry.Size}, {"spare", a.spare}});
  else fprintf(s.out(), "dumped %u bytes of \"%s\"%s into %s\n", geometry.Size, a.name.c_str(), a.spare ? " with spare bytes" : "", a.file.c_str());
  return 0;
}

struct ChangeArgs {
  std::string name, file, offset = "0", length;
  bool bbm = false, force = false;
};

// An open partition, closed when it goes; its geometry in `geometry`.
class Partition {
 public:
  Partition(const std::string& name, bool bbm) {
    h_ = kqhal_NandOpen(name.c_str(), bbm ? 1 : 0);
    if (!h_) throw ToolError("no NAND partition \"" + name + "\"" + (bbm ? " under the bad-block manager" : ""));
    kqhal_NandGetInfo(h_, &geometry);
  }
  ~Partition() { kqhal_NandClose(&h_); }
  Partition(const Partition&) = delete;
  Partition& operator=(const Partition&) = delete;
  NandHandle* get() const { return h_; }
  NandInfo geometry{};

 private:
  NandHandle* h_ = nullptr;
};

uint32_t checked_offset(const std::string& text, const char* what, uint32_t unit, uint32_t size) {
  uint64_t v = parse_number(text, what);
  if (v % unit != 0) throw UsageError(std::string(what) + ": a multiple of " + std::to_string(unit));
  if (v > size) throw ToolError(std::string(what) + " " + text + " lies past the partition's " + std::to_string(size) + " bytes");
  return static_cast<uint32_t>(v);
}

// Erases whole blocks.
int erase(Session& s, const ChangeArgs& a) {
  if (!a.force) throw UsageError("nand erase destroys data: add --force");
  Partition p(a.name, a.bbm);
  uint32_t at = checked_offset(a.offset, "--offset", p.geometry.BlockSize, p.geometry.Size);
  uint32_t len = a.length.empty() ? p.geometry.Size - at : checked_offset(a.length, "--length", p.geometry.BlockSize, p.geometry.Size);
  if (len == 0 || len > p.geometry.Size - at) throw ToolError("nothing to erase in that range");
  if (kqhal_NandErase(p.get(), at, len) != 1) throw ToolError("erase of \"" + a.name + "\" failed");
  if (s.json()) s.print_json({{"name", a.name}, {"offset", at}, {"length", len}});
  else fprintf(s.out(), "erased %u bytes of \"%s\" at 0x%x\n", len, a.name.c_str(), at);
  return 0;
}

// Writes a file of whole pages into erased flash.
int write(Session& s, const ChangeArgs& a) {
  if (!a.force) throw UsageError("nand write programs the flash: add --force");
  std::ifstream in(a.file, std::ios::binary);
  if (!in) throw ToolError("cannot read " + a.file);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Partition p(a.name, a.bbm);
  uint32_t at = checked_offset(a.offset, "--offset", p.geometry.PageSize, p.geometry.Size);
  if (data.empty() || data.size() % p.geometry.PageSize != 0)
    throw ToolError(a.file + " holds " + std::to_string(data.size()) + " bytes, not a whole number of " +
                    std::to_string(p.geometry.PageSize) + "-byte pages");
  if (data.size() > p.geometry.Size - at) throw ToolError(a.file + " does not fit in the partition from that offset");
  uint32_t len = static_cast<uint32_t>(data.size());
  if (kqhal_NandWrite(p.get(), at, data.data(), len) != len) throw ToolError("write to \"" + a.name + "\" failed (is the range erased?)");
  if (s.json()) s.print_json({{"name", a.name}, {"offset", at}, {"length", len}});
  else fprintf(s.out(), "wrote %u bytes of %s to \"%s\" at 0x%x\n", len, a.file.c_str(), a.name.c_str(), at);
  return 0;
}

}  // namespace

void add_nand_commands(CLI::App& app, Choice* chosen) {
  CLI::App* nand = app.add_subcommand("nand", "NAND partitions");
  nand->require_subcommand(1);
  on_run(nand->add_subcommand("info", "partitions, sizes, page and spare sizes, bad blocks, ECC statistics"), chosen, info);
  CLI::App* d = nand->add_subcommand("dump", "copy a partition into a file");
  auto a = std::make_shared<DumpArgs>();
  d->add_option("NAME", a->name, "the partition (\"sys.info\", \"raw\")")->required();
  d->add_option("-o,--output", a->file, "the file to write")->required();
  d->add_flag("--spare", a->spare, "follow each page with its spare bytes");
  on_run(d, chosen, [a](Session& s) { return dump(s, *a); });
  auto c = std::make_shared<ChangeArgs>();
  CLI::App* e = nand->add_subcommand("erase", "erase whole blocks of a partition (needs --force)");
  e->add_option("NAME", c->name, "the partition")->required();
  e->add_option("--offset", c->offset, "first byte, a multiple of the block size (default 0)");
  e->add_option("--length", c->length, "bytes, a multiple of the block size (default: to the end)");
  e->add_flag("--bbm", c->bbm, "through the bad-block manager (\"raw\" only)");
  e->add_flag("--force", c->force, "really erase");
  on_run(e, chosen, [c](Session& s) { return erase(s, *c); });
  CLI::App* w = nand->add_subcommand("write", "write a file of whole pages into erased flash (needs --force)");
  w->add_option("NAME", c->name, "the partition")->required();
  w->add_option("--offset", c->offset, "first byte, a multiple of the page size (default 0)");
  w->add_option("-i,--input", c->file, "the file to write")->required();
  w->add_flag("--bbm", c->bbm, "through the bad-block manager (\"raw\" only)");
  w->add_flag("--force", c->force, "really write");
  on_run(w, chosen, [c](Session& s) { return write(s, *c); });
}

}  // namespace kqhal::tools
