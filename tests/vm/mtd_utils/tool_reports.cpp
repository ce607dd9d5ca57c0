// The runs' words read; see tool_reports.h.
#include "vm/mtd_utils/tool_reports.h"

#include <regex>
#include <sstream>

#include "vm/mtd_utils/operations.h"

namespace kqhal::vm::mtdcmp {
namespace {

// The number in `text`, hexadecimal or decimal (the regular expressions
// matched its digits).
uint32_t hex(const std::string& text) { return static_cast<uint32_t>(std::stoul(text, nullptr, 16)); }
uint32_t dec(const std::string& text) { return static_cast<uint32_t>(std::stoul(text, nullptr, 10)); }

// The lines of `text`, split at newlines and carriage returns.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  // flash_erase's progress rewrites its line with carriage returns.
  while (std::getline(in, line)) {
    std::stringstream parts(line);
    std::string part;
    while (std::getline(parts, part, '\r')) lines.push_back(part);
  }
  return lines;
}

}  // namespace

Report report_of(const std::string& program, const std::string& out, const std::string& err) {
  // nanddump's and kqhal's ECC lines, in the same words.
  static const std::regex ecc(R"(^ECC: (\d+) (corrected|uncorrectable) bitflip\(s\) at offset 0x([0-9a-f]+)$)");
  // nandwrite: "Bad block at 20000, 1 block(s) will be skipped", before
  // the start "... 1 block(s) from 20000 will be skipped"; flash_erase:
  // "flash_erase: Skipping bad block at 00020000"; nanddump before the
  // start: "Bad block at 20000".
  static const std::regex nandwrite_skip(R"(^Bad block at ([0-9a-f]+), \d+ block\(s\) will be skipped)");
  static const std::regex to_start_skip(R"(^Bad block at ([0-9a-f]+)(, \d+ block\(s\) from [0-9a-f]+ will be skipped)?$)");
  static const std::regex erase_skip(R"(Skipping bad block at ([0-9a-f]+))");
  static const std::regex nandwrite_mark(R"(^Marking block at ([0-9a-f]+) bad)");
  // libmtd's: "cannot write 2048 bytes to mtd18 (eraseblock 1, offset
  // 10240)" for a page written alone, "MEMWRITE ioctl failed for
  // eraseblock 1 (mtd18)" (the block only) with its spare bytes.
  static const std::regex nandwrite_fail(R"(cannot write \d+ bytes to mtd\d+ \(eraseblock (\d+), offset (\d+)\))");
  static const std::regex nandwrite_fail_block(R"(MEMWRITE ioctl failed for eraseblock (\d+))");
  // kqhal: "skipping bad block 1 at 0x00020000", "... on the way to the
  // start", "marked block 1 at 0x00020000 bad", and a failed program's
  // "... page 69 at 0x00022800 (block 1) ...".
  static const std::regex kqhal_skip(R"(^skipping bad block (\d+) at 0x[0-9a-f]+( on the way to the start)?)");
  static const std::regex kqhal_mark(R"(^marked block (\d+) at 0x[0-9a-f]+ bad)");
  static const std::regex kqhal_fail(R"(write of .*page (\d+) at 0x[0-9a-f]+ \(block (\d+)\).* failed|failed: page (\d+) at 0x[0-9a-f]+ \(block (\d+)\))");
  Report r;
  const bool kqhal = program == "kqhal";
  for (const std::string& line : lines_of(out + "\n" + err)) {
    std::smatch m;
    if (std::regex_search(line, m, ecc)) {
      r.ecc.push_back({m[2], dec(m[1]), hex(m[3])});
    } else if (kqhal) {
      if (std::regex_search(line, m, kqhal_skip)) {
        (m[2].matched ? r.skipped_to_start : r.skipped).push_back(dec(m[1]));
      } else if (std::regex_search(line, m, kqhal_mark)) {
        r.marked.push_back(dec(m[1]));
      } else if (std::regex_search(line, m, kqhal_fail) && !r.failed_page) {
        const bool first = m[1].matched;
        r.failed_page = dec(m[first ? 1 : 3]);
        r.failed_block = dec(m[first ? 2 : 4]);
      }
    } else if (std::regex_search(line, m, nandwrite_skip)) {
      r.skipped.push_back(hex(m[1]) / kBlockSize);
    } else if (std::regex_search(line, m, to_start_skip)) {
      r.skipped_to_start.push_back(hex(m[1]) / kBlockSize);
    } else if (std::regex_search(line, m, erase_skip)) {
      r.skipped.push_back(hex(m[1]) / kBlockSize);
    } else if (std::regex_search(line, m, nandwrite_mark)) {
      r.marked.push_back(hex(m[1]) / kBlockSize);
    } else if (std::regex_search(line, m, nandwrite_fail) && !r.failed_block) {
      r.failed_block = dec(m[1]);
      r.failed_page = dec(m[1]) * kPagesPerBlock + dec(m[2]) / kPageSize;
    } else if (std::regex_search(line, m, nandwrite_fail_block) && !r.failed_block) {
      r.failed_block = dec(m[1]);
    }
  }
  return r;
}

std::optional<uint32_t> kernel_failed_page(const std::string& kernel_log) {
  static const std::regex failed(R"(simulating write failure in page (\d+))");
  std::smatch m;
  if (std::regex_search(kernel_log, m, failed)) return dec(m[1]);
  return std::nullopt;
}

std::map<std::string, std::string> mtdinfo_facts(const std::string& out) {
  // "Name:                           op01m" and the like; the first line
  // is "mtdN"; the map's lines " 1: 00020000        BAD ".
  static const std::map<std::string, std::string> keys = {
      {"Name", "name"},
      {"Type", "type"},
      {"Eraseblock size", "eraseblock_size"},
      {"Amount of eraseblocks", "eraseblocks"},
      {"Minimum input/output unit size", "min_io"},
      {"Sub-page size", "subpage"},
      {"OOB size", "oob"},
      {"Character device major/minor", "dev"},
      {"Bad blocks are allowed", "bad_blocks_allowed"},
      {"Device is writable", "writable"}};
  static const std::regex field(R"(^([A-Za-z/ -]+):\s+(.*)$)");
  static const std::regex map_entry(R"(\s*(\d+): [0-9a-f]{8} (RO |   )(BAD |    ))");
  static const std::regex number(R"(^(\d+))");
  static const std::regex amount(R"(^(\d+) \((\d+) bytes)");
  std::map<std::string, std::string> facts;
  std::string bad;
  bool map = false;
  for (const std::string& line : lines_of(out)) {
    std::smatch m;
    if (facts.empty() && line.rfind("mtd", 0) == 0) {
      facts["mtd"] = line.substr(3);
    } else if (line == "Eraseblock map:") {
      map = true;
    } else if (map) {
      for (std::sregex_iterator it(line.begin(), line.end(), map_entry), end; it != end; ++it) {
        if ((*it)[3] == "BAD ") bad += (bad.empty() ? "" : ",") + (*it)[1].str();
      }
    } else if (std::regex_match(line, m, field) && keys.count(m[1])) {
      const std::string key = keys.at(m[1]);
      std::string value = m[2];
      std::smatch n;
      if (key == "eraseblocks" && std::regex_search(value, n, amount)) {
        facts["size"] = n[2];
        value = n[1];
      } else if (key == "eraseblock_size" || key == "min_io" || key == "subpage" || key == "oob") {
        if (std::regex_search(value, n, number)) value = n[1];
      }
      facts[key] = value;
    }
  }
  if (map) facts["bad_blocks"] = bad;
  return facts;
}

std::map<std::string, std::string> kqhal_info_facts(const nlohmann::json& info) {
  auto text = [&](const char* key) {
    const nlohmann::json& v = info.at(key);
    return v.is_string() ? v.get<std::string>() : v.is_boolean() ? (v.get<bool>() ? "true" : "false") : v.dump();
  };
  std::string bad;
  for (const auto& b : info.at("bad_blocks")) bad += (bad.empty() ? "" : ",") + b.dump();
  std::map<std::string, std::string> facts = {
      {"mtd", text("index")},          {"name", text("name")},
      {"type", text("mtd_type")},      {"eraseblock_size", text("block_size")},
      {"eraseblocks", text("block_count")}, {"size", text("size")},
      {"min_io", text("page_size")},   {"subpage", text("subpage_size")},
      {"oob", text("spare_size")},     {"dev", text("dev")},
      {"writable", text("writable")},  {"bad_blocks", bad}};
  if (info.contains("bad_blocks_allowed")) facts["bad_blocks_allowed"] = text("bad_blocks_allowed");
  return facts;
}

}  // namespace kqhal::vm::mtdcmp
