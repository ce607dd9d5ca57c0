#include "tools/nand/sysinfo_image.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "tools/cli/text_units.h"

namespace kqhal::tools {
namespace {

// The record's CRC-32 (IEEE 802.3: reflected polynomial 0xEDB88320, initial
// value and result inverted), bit by bit: the tool checks what the library
// wrote with a computation of its own, not the library's table.
uint32_t record_crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  while (n-- > 0) {
    c ^= *p++;
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

constexpr const char* kVersionNames[SYSINFO_VERSION_ENTRIES] = {"kqboot", "kernel", "rootfs", "appset",
                                                                "Ma",     "MiniKernel", "MiniRootfs"};
// A NUL-padded text field, never read past its end. Control characters
// (a dumped image may hold anything) are shown as \xNN, so a field can
// never drive the terminal it is printed on.
std::string field(const char* text, size_t size) {
  std::string out;
  for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      char escaped[5];
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

constexpr time_t kEpoch2000 = 946684800;  // 2000-01-01 00:00:00 UTC

std::string version_date(uint32_t seconds_since_2000) {
  time_t t = kEpoch2000 + static_cast<time_t>(seconds_since_2000);
  struct tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

std::string masked_password(const char* text, size_t size) { return strnlen(text, size) ? "********" : ""; }

nlohmann::json header_json(const SysInfoHeader& h) {
  return {{"tag", h.Tag},     {"tag_text", hex_text(h.Tag, 8)}, {"crc", h.Crc}, {"crc_text", hex_text(h.Crc, 8)},
          {"index", h.Index}, {"length", h.Len},                 {"version", h.Ver}};
}

nlohmann::json param_json(const SysInfoParam& p) {
  nlohmann::json versions = nlohmann::json::array();
  for (int i = 0; i < SYSINFO_VERSION_ENTRIES; ++i) {
    versions.push_back({{"name", kVersionNames[i]},
                        {"version", p.Versions[i].Ver},
                        {"version_text", hex_text(p.Versions[i].Ver, 8)},
                        {"time", p.Versions[i].Time},
                        {"date", version_date(p.Versions[i].Time)}});
  }
  return {{"exec", exec_view(p, std::nullopt)},
          {"abnormal_resets", p.AbnResetCnt},
          {"emergency",
           {{"flag", p.EmrgFlag},
            {"net", {{"apn", field(p.NetApn, sizeof p.NetApn)}, {"user", field(p.NetUser, sizeof p.NetUser)},
                     {"password", masked_password(p.NetPwd, sizeof p.NetPwd)}}},
            {"ftp", {{"host", field(p.FtpAddr, sizeof p.FtpAddr)}, {"port", p.FtpPort}, {"user", field(p.FtpUser, sizeof p.FtpUser)},
                     {"password", masked_password(p.FtpPwd, sizeof p.FtpPwd)}}},
            {"desc_file", field(p.DescPath, sizeof p.DescPath)}}},
          {"versions", versions}};
}

namespace {

constexpr uint8_t kExecInfoValid = 1;  // CodeInfoType of a record whose exec fields hold data
constexpr uint8_t kStaged = 1;         // ExecFlag of an image not run yet

std::string state_of(const SysInfoParam& p) {
  if (p.CodeInfoType != kExecInfoValid) return "no exec information";
  if (p.ExecFlag == kStaged) return "image staged, not run yet";
  if (p.ExecFlag == 0) return "flag cleared";
  return "image ran";
}

}  // namespace

nlohmann::json exec_view(const SysInfoParam& p, std::optional<uint32_t> raw_start) {
  // As the library's getters decide: an image is staged while the exec
  // fields are valid and the flag is set; a result is reported once the
  // flag is no longer "staged".
  const bool valid = p.CodeInfoType == kExecInfoValid;
  const bool staged = valid && p.ExecFlag != 0;
  const bool offset_known = staged && raw_start && p.Addr >= *raw_start;
  return {{"flag", p.ExecFlag},
          {"state", state_of(p)},
          {"staged", staged},
          {"code_info_type", p.CodeInfoType},
          {"address", p.Addr},
          {"offset", offset_known ? nlohmann::json(p.Addr - *raw_start) : nullptr},
          {"result", p.ExecRst},
          {"result_reported", valid && p.ExecFlag != kStaged}};
}

std::string exec_text(const nlohmann::json& v) {
  std::string text = "flag " + std::to_string(v["flag"].get<int>()) + " (" + v["state"].get<std::string>() + "), ";
  const std::string chip = "chip address " + hex_text(v["address"].get<uint32_t>(), 8);
  if (!v["staged"].get<bool>()) text += "no image staged (" + chip + " in the record)";
  else if (v["offset"].is_null()) text += "image staged at " + chip;
  else text += "image staged at offset " + hex_text(v["offset"].get<uint32_t>(), 8) + " in \"raw\" (" + chip + ")";
  text += ", result " + std::to_string(v["result"].get<int>());
  if (!v["result_reported"].get<bool>()) text += " (the library reports it once the image ran)";
  return text;
}

SlotCheck check_slot(const uint8_t* record) {
  SysInfoHeader h;
  memcpy(&h, record, sizeof h);
  SlotCheck c;
  c.index = h.Index;
  c.crc = h.Crc;
  c.computed_crc = record_crc32(record + 8, sizeof(SysInfoRecord) - 8);
  c.crc_ok = c.crc == c.computed_crc;
  c.valid = h.Tag == SYSINFO_TAG && h.Len == SYSINFO_RECORD_LEN && c.crc_ok;
  return c;
}

nlohmann::json decode_sysinfo_image(const uint8_t* image, size_t size, size_t block) {
  nlohmann::json slots = nlohmann::json::array();
  int current = -1;
  uint32_t best = 0;
  for (size_t slot = 0; block >= sizeof(SysInfoRecord) && (slot + 1) * block <= size; ++slot) {
    const uint8_t* record = image + slot * block;
    const SlotCheck c = check_slot(record);
    nlohmann::json j{{"slot", slot},       {"valid", c.valid},
                     {"index", c.index},   {"crc", c.crc},
                     {"crc_text", hex_text(c.crc, 8)}, {"computed_crc", c.computed_crc},
                     {"crc_ok", c.crc_ok}};
    if (c.valid) {
      SysInfoRecord r;
      memcpy(&r, record, sizeof r);
      j["param"] = param_json(r.Param);
      if (c.index > best) {
        current = static_cast<int>(slot);
        best = c.index;
      }
    }
    slots.push_back(j);
  }
  return {{"slots", slots}, {"current", current}};
}

}  // namespace kqhal::tools
