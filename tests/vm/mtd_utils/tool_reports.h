// What a run of the comparison says, read from its words: mtd-utils' and
// kqhal's messages put into the same form, so the host can compare what
// each reports (the ECC's corrections and failures, the bad blocks it
// skipped and marked, the block or page a failed program is blamed on, the
// partition's facts), and the page nandsim's log says it failed.
#pragma once

#include <stdint.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kqhal::vm::mtdcmp {

struct EccLine {
  std::string kind;  // "corrected" or "uncorrectable"
  uint32_t count = 0;
  uint32_t offset = 0;
  bool operator==(const EccLine&) const = default;
};

struct Report {
  std::vector<EccLine> ecc;
  std::vector<uint32_t> skipped;           // bad blocks skipped in the range
  std::vector<uint32_t> skipped_to_start;  // bad blocks before the start, with --skip-bad-blocks-to-start
  std::vector<uint32_t> marked;            // blocks marked bad
  std::optional<uint32_t> failed_page;     // of a failed program
  std::optional<uint32_t> failed_block;
};

// Either tool's run: `program` is argv[0] ("nandwrite", "kqhal"...).
Report report_of(const std::string& program, const std::string& out, const std::string& err);

// The chip page nandsim says it failed to program, if it says so.
std::optional<uint32_t> kernel_failed_page(const std::string& kernel_log);

// The partition's facts as mtdinfo prints them and as kqhal nand info's
// JSON gives them, under the same keys ("mtd", "name", "type",
// "eraseblock_size", "eraseblocks", "size", "min_io", "subpage", "oob",
// "dev", "bad_blocks_allowed", "writable", and "bad_blocks" where mtdinfo
// prints its map).
std::map<std::string, std::string> mtdinfo_facts(const std::string& out);
std::map<std::string, std::string> kqhal_info_facts(const nlohmann::json& info);

}  // namespace kqhal::vm::mtdcmp
