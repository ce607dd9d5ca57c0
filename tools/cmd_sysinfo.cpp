// kqhal sysinfo show|decode: the "sys.info" record, live or from a dumped
// partition image.
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kqhal_system.h"
#include "mtd.h"
#include "tools/commands.h"
#include "tools/sysinfo_image.h"

namespace kqhal::tools {
namespace {

// Prints the text form of a record from its JSON form, which show and decode both pass in, so the
// two commands print the same layout. Every key read here has to be present with a matching type:
// `p` is const, so a lookup cannot add a missing key, and get throws on a wrong type.
void print_param(FILE* out, const nlohmann::json& p) {
  const auto& e = p["exec"];
  fprintf(out, "exec:      flag %d, result %d, code info type %d, image at 0x%08x\n", e["flag"].get<int>(),
          e["result"].get<int>(), e["code_info_type"].get<int>(), e["address"].get<unsigned>());
  fprintf(out, "resets:    %d abnormal\n", p["abnormal_resets"].get<int>());
  const auto& m = p["emergency"];
  fprintf(out, "emergency: flag %d, descriptor \"%s\"\n", m["flag"].get<int>(), m["desc_file"].get<std::string>().c_str());
  fprintf(out, "  net:     apn \"%s\", user \"%s\", password \"%s\"\n", m["net"]["apn"].get<std::string>().c_str(),
          m["net"]["user"].get<std::string>().c_str(), m["net"]["password"].get<std::string>().c_str());
  fprintf(out, "  ftp:     %s port %u, user \"%s\", password \"%s\"\n", m["ftp"]["host"].get<std::string>().c_str(),
          m["ftp"]["port"].get<unsigned>(), m["ftp"]["user"].get<std::string>().c_str(),
          m["ftp"]["password"].get<std::string>().c_str());
  // One line per entry, in the array's order; an empty array prints nothing.
  for (const auto& v : p["versions"]) {
    fprintf(out, "version:   %-10s 0x%08x  built %s\n", v["name"].get<std::string>().c_str(), v["version"].get<unsigned>(),
            v["date"].get<std::string>().c_str());
  }
}

int show(Session& s) {
  NandHandle* handle = kqhal_NandOpen("sys.info", 0);
  if (!handle) throw ToolError("cannot open the \"sys.info\" partition");
  SysInfoHeader header;
  SysInfoParam param;
  int found = kqhal_ReadSysInfo(handle, &header, &param);
  kqhal_NandClose(&handle);
  if (!found) throw ToolError("no valid sys.info record on the flash");
  nlohmann::json j{{"header", header_json(header)}, {"param", param_json(param)}};
  if (s.json()) {
    s.print_json(j);
  } else {
    fprintf(s.out(), "record:    index %u, %u bytes, format %u, crc 0x%08x\n", header.Index, header.Len, header.Ver,
            header.Crc);
    print_param(s.out(), j["param"]);
  }
  return 0;
}

struct DecodeArgs {
  std::string image;
  // Kept as text for parse_number, like a value the user types; 131072 bytes are 128 KiB.
  std::string block_size = "131072";
};

// Every slot (one per erase block) of a dumped "sys.info" image.
int decode(Session& s, const DecodeArgs& a) {
  uint64_t block = parse_number(a.block_size, "--block-size");
  if (block < SYSINFO_RECORD_LEN) throw UsageError("--block-size: at least " + std::to_string(SYSINFO_RECORD_LEN));
  std::ifstream in(a.image, std::ios::binary);
  if (!in) throw ToolError("cannot read " + a.image);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty() || bytes.size() % block != 0)
    throw ToolError(a.image + " holds " + std::to_string(bytes.size()) + " bytes, not a whole number of " +
                    std::to_string(block) + "-byte erase blocks");
  const nlohmann::json decoded = decode_sysinfo_image(bytes.data(), bytes.size(), static_cast<size_t>(block));
  const nlohmann::json& slots = decoded["slots"];
  const int current = decoded["current"].get<int>();
  if (s.json()) {
    s.print_json(decoded);
    return 0;
  }
  for (const auto& j : slots) {
    fprintf(s.out(), "slot %-3d %-7s index %-10u crc 0x%08x%s\n", j["slot"].get<int>(),
            j["valid"].get<bool>() ? "valid" : "invalid", j["index"].get<unsigned>(), j["crc"].get<unsigned>(),
            j["slot"].get<int>() == current ? "  (current)" : "");
  }
  if (current >= 0) print_param(s.out(), slots[static_cast<size_t>(current)]["param"]);
  else fprintf(s.out(), "no valid record\n");
  return 0;
}

}  // namespace

void add_sysinfo_commands(CLI::App& app, Choice* chosen) {
  CLI::App* sysinfo = app.add_subcommand("sysinfo", "the sys.info record");
  sysinfo->require_subcommand(1);
  on_run(sysinfo->add_subcommand("show", "the current record, decoded (passwords masked)"), chosen, show);
  CLI::App* dec = sysinfo->add_subcommand("decode", "every slot of a dumped sys.info partition image (offline)");
  auto a = std::make_shared<DecodeArgs>();
  dec->add_option("IMAGE", a->image, "the partition image (kqhal nand dump sys.info -o IMAGE)")->required();
  dec->add_option("--block-size", a->block_size, "erase block size of the flash (default 131072)");
  on_run(dec, chosen, [a](Session& s) { return decode(s, *a); });
}

}  // namespace kqhal::tools
