// kqhal sysinfo show|decode: the "sys.info" record, live or from a dumped
// partition image.
#include <string.h>
#include <time.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kqhal_system.h"
#include "mtd.h"
#include "system/crc32.h"
#include "tools/commands.h"

namespace kqhal::tools {
namespace {

constexpr const char* kVersionNames[SYSINFO_VERSION_ENTRIES] = {"kqboot", "kernel", "rootfs", "appset",
                                                                "Ma",     "MiniKernel", "MiniRootfs"};
constexpr time_t kEpoch2000 = 946684800;  // 2000-01-01 00:00:00 UTC

std::string date_of(uint32_t seconds_since_2000) {
  time_t t = kEpoch2000 + static_cast<time_t>(seconds_since_2000);
  struct tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// A NUL-padded text field, never read past its end.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// A password as shown: never its characters.
std::string masked(const char* text, size_t size) { return strnlen(text, size) ? "********" : ""; }

nlohmann::json header_json(const SysInfoHeader& h) {
  return {{"tag", h.Tag}, {"crc", h.Crc}, {"index", h.Index}, {"len", h.Len}, {"ver", h.Ver}};
}

nlohmann::json param_json(const SysInfoParam& p) {
  nlohmann::json versions = nlohmann::json::array();
  for (int i = 0; i < SYSINFO_VERSION_ENTRIES; ++i) {
    versions.push_back({{"name", kVersionNames[i]},
                        {"version", p.Versions[i].Ver},
                        {"time", p.Versions[i].Time},
                        {"date", date_of(p.Versions[i].Time)}});
  }
  return {{"exec", {{"flag", p.ExecFlag}, {"result", p.ExecRst}, {"code_info_type", p.CodeInfoType}, {"address", p.Addr}}},
          {"abnormal_resets", p.AbnResetCnt},
          {"emergency",
           {{"flag", p.EmrgFlag},
            {"net", {{"apn", field(p.NetApn, sizeof p.NetApn)}, {"user", field(p.NetUser, sizeof p.NetUser)},
                     {"password", masked(p.NetPwd, sizeof p.NetPwd)}}},
            {"ftp", {{"host", field(p.FtpAddr, sizeof p.FtpAddr)}, {"port", p.FtpPort}, {"user", field(p.FtpUser, sizeof p.FtpUser)},
                     {"password", masked(p.FtpPwd, sizeof p.FtpPwd)}}},
            {"desc_file", field(p.DescPath, sizeof p.DescPath)}}},
          {"versions", versions}};
}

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
  nlohmann::json slots = nlohmann::json::array();
  int current = -1;
  uint32_t best = 0;
  for (size_t slot = 0; slot * block < bytes.size(); ++slot) {
    SysInfoRecord r;
    memcpy(&r, bytes.data() + slot * block, sizeof r);
    uint32_t crc = sysinfo::crc32(reinterpret_cast<const uint8_t*>(&r) + 8, sizeof r - 8);
    bool valid = r.Header.Tag == SYSINFO_TAG && r.Header.Len == SYSINFO_RECORD_LEN && r.Header.Crc == crc;
    nlohmann::json j{{"slot", slot}, {"valid", valid}, {"index", r.Header.Index}, {"crc", r.Header.Crc}, {"computed_crc", crc}};
    if (valid) {
      j["param"] = param_json(r.Param);
      if (current < 0 || r.Header.Index > best) current = static_cast<int>(slot), best = r.Header.Index;
    }
    slots.push_back(j);
  }
  if (s.json()) {
    s.print_json({{"slots", slots}, {"current", current}});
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
