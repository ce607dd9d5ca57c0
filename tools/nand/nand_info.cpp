/*
 * Answers `nand info` by building one JSON object per partition and using it for both the printed
 * report and the JSON output. nand_info lists the partitions, narrows them to the one asked for,
 * fills the objects and the table rows together, and prints a table for all or a detailed block
 * for one. With `bbm` it then opens "raw" both managed and plain, and manager_summary reports the
 * manager's view. JSON is printed last, once that summary has been attached.
 */
#include "tools/nand/nand_info.h"

#include <string.h>

#include <mtd/mtd-abi.h>

#include <string>
#include <vector>

#include "mtd.h"
#include "tools/cli/table.h"
#include "tools/cli/text_units.h"
#include "tools/nand/manager_view.h"
#include "tools/nand/nand_partition.h"
#include "tools/nand/partition_info.h"

namespace kqhal::tools {
namespace {

// "8,10", or "-" for none: a table cell of block numbers.
std::string block_list(const std::vector<uint32_t>& blocks) {
  // The dash keeps the table's cell from being blank when there is nothing to list.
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
  // The text below must not mix with the JSON document, so JSON mode leaves here with the object
  // only; text mode prints from the same values and returns it too.
  if (s.json()) return j;
  // Reads like "12 on spare block 47, 30 on spare block 48".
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

// One partition in detail, for people.
void print_partition(Session& s, const nlohmann::json& j, bool in_bytes) {
  // Gives bytes alone when asked for, otherwise the rounded size with the exact count in brackets.
  auto size = [in_bytes](uint64_t bytes) {
    return in_bytes ? counted(bytes, "byte") : human_size(bytes) + " (" + counted(bytes, "byte") + ")";
  };
  // Converts the JSON array back into numbers, so partition_info must store plain block numbers
  // under this key.
  const std::vector<uint32_t> bad = j["bad_blocks"];
  s.say("mtd%d \"%s\" (%s)\n", j["index"].get<int>(), j["name"].get<std::string>().c_str(), j["node"].get<std::string>().c_str());
  s.say("  type:              %s\n", j["mtd_type"].get<std::string>().c_str());
  s.say("  size:              %s at chip address %s\n", size(j["size"]).c_str(), hex_text(j["address"].get<uint32_t>(), 8).c_str());
  s.say("  eraseblocks:       %u of %s\n", j["block_count"].get<unsigned>(), size(j["block_size"]).c_str());
  s.say("  page:              %u bytes (the minimum I/O unit), sub-pages of %u bytes\n", j["page_size"].get<unsigned>(),
        j["subpage_size"].get<unsigned>());
  // spare_available may be null, and converting null to int would throw, so that case is tested
  // first and shown as "?".
  s.say("  spare bytes:       %u per page, %s free for users\n", j["spare_size"].get<unsigned>(),
        j["spare_available"].is_null() ? "?" : std::to_string(j["spare_available"].get<int>()).c_str());
  s.say("  ECC:               %u bit%s per %u bytes, bit-flip threshold %u\n", j["ecc_strength"].get<unsigned>(),
        j["ecc_strength"].get<unsigned>() == 1 ? "" : "s", j["ecc_step_size"].get<unsigned>(),
        j["bitflip_threshold"].get<unsigned>());
  s.say("  character device:  %s\n", j["dev"].get<std::string>().c_str());
  s.say("  writable:          %s\n", j["writable"].get<bool>() ? "yes" : "no");
  // The brackets appear only with a list inside: "allowed; 2 (8,10); the kernel counts 2", or just
  // "0" when there are none. The kernel's own count stands beside it so the two can be compared.
  s.say("  bad blocks:        %s; %zu%s%s; the kernel counts %u\n",
        j["bad_blocks_allowed"].get<bool>() ? "allowed" : "not allowed", bad.size(), bad.empty() ? "" : " (",
        bad.empty() ? "" : (block_list(bad) + ")").c_str(), j["kernel_bad_block_count"].get<unsigned>());
  s.say("  ECC statistics:    %u corrected, %u failed\n", j["ecc_corrected"].get<unsigned>(), j["ecc_failed"].get<unsigned>());
}

}  // namespace

int nand_info(Session& s, const std::string& part, bool bbm, bool in_bytes) {
  std::vector<PartitionEntry> parts = list_partitions();
  if (parts.empty()) throw ToolError("no MTD partition found");
  if (!part.empty()) {
    // The partition the library finds by that name: the first listed whose
    // name begins with it.
    const int index = Mtd_GetPartIndex(part.c_str());
    // Matching by index and not by name keeps the choice identical to the library's. An index that
    // no entry has empties the list, and the next line reports it.
    std::erase_if(parts, [index](const PartitionEntry& e) { return e.index != index; });
    if (parts.empty()) throw ToolError("no NAND partition \"" + part + "\"");
  }
  nlohmann::json all = nlohmann::json::array();
  using A = Table::Align;
  // The eleven headings must stay in the same order as the values passed to table.add below.
  Table table({{"DEV"}, {"NAME"}, {"SIZE", A::kRight}, {"ADDRESS"}, {"BLOCK", A::kRight}, {"PAGE", A::kRight},
               {"SPARE", A::kRight}, {"RO", A::kRight}, {"ECC-CORRECTED", A::kRight}, {"ECC-FAILED", A::kRight},
               {"BAD-BLOCKS"}});
  for (const PartitionEntry& e : parts) {
    const MtdPartInfo& p = e.info;
    const nlohmann::json j = partition_info(e);
    all.push_back(j);
    // The RO column is the inverse of `writable`: 0 for a writable partition, 1 for a read-only
    // one.
    table.add({"mtd" + std::to_string(e.index), e.name, size_text(p.size, in_bytes), hex_text(p.offset, 8),
               size_text(p.erasesize, in_bytes), std::to_string(p.writesize), std::to_string(p.oobsize),
               j["writable"].get<bool>() ? "0" : "1", std::to_string(p.corrected_bits), std::to_string(p.ecc_failures),
               block_list(j["bad_blocks"])});
  }
  // The list is known not to be empty here, so front() is valid; when a name was given it is the
  // partition chosen.
  if (!s.json() && !s.quiet()) {
    if (part.empty()) table.print(s.out());
    else print_partition(s, all.front(), in_bytes);
  }
  // Tests the name of the partition found, not the argument, so a prefix that resolves to "raw"
  // also counts. For another partition `bbm` has no effect.
  if (bbm && (part.empty() || all.front()["name"] == "raw")) {
    // Both handles stay open through the next call, which takes the table from one and the stored
    // copies from the other. It throws if no table is loaded, which ends the command before any
    // JSON is printed.
    NandPartition managed("raw", true);
    NandPartition plain("raw", false);
    const nlohmann::json summary = manager_summary(s, read_manager_view(managed, plain), managed);
    // Iterates by reference so the summary lands in the objects of `all` that are printed below,
    // not in copies.
    for (auto& p : all) {
      if (p["name"] == "raw") p["manager"] = summary;
    }
  }
  if (s.json()) s.print_json({{"partitions", all}});
  return 0;
}

}  // namespace kqhal::tools
