// kqhal sysinfo show|decode: the "sys.info" record, live or from a dumped
// partition image.
#include <string.h>

#include <string>
#include <vector>

#include "kqhal_system.h"
#include "tools/cli/cli_style.h"
#include "tools/commands.h"
#include "tools/cli/data_files.h"
#include "tools/nand/sysinfo_image.h"
#include "tools/records/sysinfo_record.h"
#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

void print_param(FILE* out, const nlohmann::json& p) {
  const auto& e = p["exec"];
  fprintf(out, "exec:      %s, code info type %d\n", exec_text(e).c_str(), e["code_info_type"].get<int>());
  fprintf(out, "resets:    %d abnormal\n", p["abnormal_resets"].get<int>());
  const auto& m = p["emergency"];
  fprintf(out, "emergency: flag %d, descriptor \"%s\"\n", m["flag"].get<int>(), m["desc_file"].get<std::string>().c_str());
  fprintf(out, "  net:     apn \"%s\", user \"%s\", password \"%s\"\n", m["net"]["apn"].get<std::string>().c_str(),
          m["net"]["user"].get<std::string>().c_str(), m["net"]["password"].get<std::string>().c_str());
  fprintf(out, "  ftp:     %s port %u, user \"%s\", password \"%s\"\n", m["ftp"]["host"].get<std::string>().c_str(),
          m["ftp"]["port"].get<unsigned>(), m["ftp"]["user"].get<std::string>().c_str(),
          m["ftp"]["password"].get<std::string>().c_str());
  for (const auto& v : p["versions"]) {
    fprintf(out, "version:   %-10s 0x%08x  built %s\n", v["name"].get<std::string>().c_str(), v["version"].get<unsigned>(),
            v["date"].get<std::string>().c_str());
  }
}

int show(Session& s) {
  SysInfoHeader header;
  SysInfoParam param;
  if (!read_current_record(header, param)) return s.failed(kNoRecord);
  nlohmann::json j{{"header", header_json(header)}, {"param", param_json(param)}};
  j["param"]["exec"] = exec_view(param, raw_start());
  if (s.json()) {
    s.print_json(j);
  } else if (!s.quiet()) {
    fprintf(s.out(), "record:    index %u, %u bytes, format %u, crc 0x%08x\n", header.Index, header.Len, header.Ver,
            header.Crc);
    print_param(s.out(), j["param"]);
  }
  return 0;
}

struct DecodeArgs {
  std::string image;
  std::string block_size = "131072";
};

// A dumped image is at most the largest partition the library addresses.
constexpr uint64_t kImageLimit = 0xFFFFFFFFu;

// Every slot (one per erase block) of a dumped "sys.info" image. Without a
// valid record the slots are still shown (or, under --json, carried in the
// error document) before the command fails as `sysinfo show` does.
int decode(Session& s, const DecodeArgs& a) {
  uint64_t block = parse_number(a.block_size, "--block-size");
  if (block < SYSINFO_RECORD_LEN) throw UsageError("--block-size: at least " + std::to_string(SYSINFO_RECORD_LEN));
  DataInput in(a.image);
  const std::vector<uint8_t> bytes = in.read_all(kImageLimit, "an image");
  if (bytes.empty() || bytes.size() % block != 0)
    throw ToolError(in.name() + " holds " + counted(bytes.size(), "byte") + ", not a whole number of " +
                    std::to_string(block) + "-byte erase blocks");
  const nlohmann::json decoded = decode_sysinfo_image(bytes.data(), bytes.size(), static_cast<size_t>(block));
  const nlohmann::json& slots = decoded["slots"];
  const int current = decoded["current"].get<int>();
  if (s.json()) {
    if (current < 0) return s.failed(kNoRecord, decoded);
    s.print_json(decoded);
    return 0;
  }
  for (const auto& j : slots) {
    s.say("slot %-3d %-7s index %-10u crc 0x%08x%s%s\n", j["slot"].get<int>(), j["valid"].get<bool>() ? "valid" : "invalid",
          j["index"].get<unsigned>(), j["crc"].get<unsigned>(), j["crc_ok"].get<bool>() ? "" : " (fails)",
          j["slot"].get<int>() == current ? "  (current)" : "");
  }
  if (current < 0) return s.failed(kNoRecord);
  // Offline: the chip address of "raw" is not known here.
  if (!s.quiet()) print_param(s.out(), slots[static_cast<size_t>(current)]["param"]);
  return 0;
}

}  // namespace

void add_sysinfo_commands(CLI::App& app, Choice* chosen) {
  CLI::App* sysinfo = app.add_subcommand("sysinfo", "the \"sys.info\" record");
  describe(sysinfo, {"kqhal sysinfo show"});
  CLI::App* show_cmd = sysinfo->add_subcommand("show", "the current record, decoded (passwords masked)");
  describe(show_cmd, {"kqhal sysinfo show", "kqhal --json sysinfo show"});
  on_run(show_cmd, chosen, show);
  CLI::App* dec = sysinfo->add_subcommand("decode", "every slot of a dumped \"sys.info\" partition image (offline)");
  auto a = std::make_shared<DecodeArgs>();
  dec->add_option("IMAGE", a->image, "the partition image (kqhal nand dump sys.info -o IMAGE); - for standard input")
      ->required();
  dec->add_option("--block-size", a->block_size, "erase block size of the flash (default 131072)")->type_name("BYTES");
  describe(dec, {"kqhal sysinfo decode sysinfo.img", "kqhal nand dump sys.info -o - | kqhal sysinfo decode -"});
  on_run(dec, chosen, [a](Session& s) { return decode(s, *a); });
}

}  // namespace kqhal::tools
