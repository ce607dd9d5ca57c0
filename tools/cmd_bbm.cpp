// kqhal bbm show: the bad-block manager's remap table of "raw".
#include <string>

#include "kqhal_nand.h"
#include "mtd.h"
#include "nandbbm.h"
#include "tools/commands.h"

namespace kqhal::tools {
namespace {

constexpr int kRawFlashId = 11;  // the flash id the library gives the "raw" region

unsigned info_value(const nlohmann::json& j, const char* key) { return j[key].get<unsigned>(); }

int show(Session& s) {
  // Opening "raw" through the manager, as applications do, loads the
  // region's newest valid table (a region without one gets a fresh table).
  NandHandle* h = kqhal_NandOpen("raw", 1);
  if (!h) throw ToolError("cannot open \"raw\" through the bad-block manager");
  // The region is registered at the partition's own addresses (from
  // NandInfo.StartAddr, which is 0).
  NandInfo geometry{};
  const NandBbmInfo* info = kqhal_NandGetInfo(h, &geometry) ? TNandBbm_GetInfo(kRawFlashId, geometry.StartAddr, 1) : nullptr;
  if (!info) {
    kqhal_NandClose(&h);
    throw ToolError("the bad-block manager holds no table for \"raw\"");
  }
  nlohmann::json entries = nlohmann::json::array();
  for (uint16_t i = 0; i < info->ReMapBlkCnt; ++i) {
    const NandBbmReMapBlk& e = info->ReMapBlk[i];
    entries.push_back({{"entry", i}, {"state", e.State}, {"state_text", TNandBbm_GetStateStr(e.State)},
                       {"flag", e.Flag}, {"logical_block", e.LBlk}});
  }
  nlohmann::json j{{"generation", info->PageId}, {"version", info->Ver},     {"region_start", info->BegAddr},
                   {"region_length", info->Len}, {"block_size", info->BlockSize}, {"page_size", info->PageSize},
                   {"remapped_blocks", info->BadBlkCnt}, {"entries", entries}};
  kqhal_NandClose(&h);
  if (s.json()) {
    s.print_json(j);
    return 0;
  }
  fprintf(s.out(), "remap table of \"raw\": generation %u, region 0x%08x+0x%x, block %u, page %u, %u blocks remapped\n",
          info_value(j, "generation"), info_value(j, "region_start"), info_value(j, "region_length"),
          info_value(j, "block_size"), info_value(j, "page_size"), info_value(j, "remapped_blocks"));
  for (const auto& e : entries) {
    fprintf(s.out(), "  spare %-3u %-10s flag 0x%x  logical block %u\n", e["entry"].get<unsigned>(),
            e["state_text"].get<std::string>().c_str(), e["flag"].get<unsigned>(), e["logical_block"].get<unsigned>());
  }
  return 0;
}

}  // namespace

void add_bbm_commands(CLI::App& app, Choice* chosen) {
  CLI::App* bbm = app.add_subcommand("bbm", "the bad-block manager of \"raw\"");
  bbm->require_subcommand(1);
  on_run(bbm->add_subcommand("show", "the remap table: generation, region, spare blocks and what they stand in for"),
         chosen, show);
}

}  // namespace kqhal::tools
