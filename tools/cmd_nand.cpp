// kqhal nand info|dump: the NAND partitions and their contents.
#include <string.h>

#include <fstream>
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
}

}  // namespace kqhal::tools
