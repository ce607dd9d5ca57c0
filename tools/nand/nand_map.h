// A picture of the flash: every erase block of a partition as one cell of
// one kind.
//
// Every partition: a good block is erased (reads as all 0xFF) or written;
// a bad block (the kernel's MEMGETBADBLOCK) is not read. "raw" adds the
// bad-block manager's view (manager_view.h): a logical block remapped onto
// a spare, the spare blocks (standing in for a logical block, free, or
// retired), and the four table copies with their generation. "sys.info"
// adds its record slots, one at the start of each block: valid (with its
// index; the current one marked) or written but failing its checks (with
// whether its CRC holds). Each block read also gets the ECC corrections
// and failures the kernel counted while it was read, when the kernel
// reports them (the partition's ecc_failures and corrected_bits).
#pragma once

#include <stdint.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kqhal::tools {

enum class CellKind {
  kErased,
  kWritten,
  kBad,
  kRemapped,      // a logical block of "raw" that stands on a spare now
  kSpareInUse,    // a spare standing in for a logical block
  kSpareFree,
  kSpareRetired,  // a spare that failed
  kTableCopy,     // a valid copy of the remap table
  kTableCopyInvalid,
  kSlotValid,     // a "sys.info" slot holding a valid record
  kSlotInvalid,   // a "sys.info" slot written, but failing its checks
};

struct CellKindInfo {
  CellKind kind;
  const char* name;  // the "kind" of the JSON output
  char letter;       // its cell without colours
  const char* ansi;  // its cell's terminal colours (SGR parameters)
  const char* svg;   // its cell's fill in the SVG picture
  const char* legend;
};

// Every kind, in legend order.
const std::vector<CellKindInfo>& cell_kinds();
const CellKindInfo& kind_info(CellKind kind);

struct MapCell {
  uint32_t block = 0;
  CellKind kind = CellKind::kErased;
  bool bad = false;
  std::optional<uint32_t> ecc_corrected, ecc_failed;  // when the kernel reports them
  nlohmann::json detail = nlohmann::json::object();  // what the kind adds (spare_block, generation, index, ...)
  std::string note;  // the same for people: "on spare block 47", "slot 2, index 7, crc ok"
};

struct PartitionMap {
  std::string name, node;
  int index = 0;
  uint32_t block_size = 0;
  std::vector<MapCell> cells;
  nlohmann::json extra = nlohmann::json::object();  // "manager" for raw, "current_slot" for sys.info

  nlohmann::json json() const;
};

class Session;

// The maps of the partitions named, or of every partition for none (one
// the library cannot open is left out with a notice). Throws ToolError.
std::vector<PartitionMap> build_maps(Session& s, const std::vector<std::string>& names);

}  // namespace kqhal::tools
