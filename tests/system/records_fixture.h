// The board of the record calls' tests: the MTD fixture board ("sys.info"
// as mtd3 over 8 blocks, "raw" as mtd15), with helpers to put records onto
// the flash, read back what the calls stored, and pick lines out of what
// they printed.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "kqhal_system.h"
#include "mtd/mtd_test_support.h"

namespace kqhal::mtd_test {

// The "[LOG]" lines of `output` printed by `func` of kqhal_system.
inline std::vector<std::string> lines_of_func(const std::string& output, const std::string& func) {
  std::vector<std::string> mine;
  for (const std::string& line : lines_of(output)) {
    if (line.find(" File=kqhal_system,") != std::string::npos && line.find(",Func=" + func + "\r\n") != std::string::npos)
      mine.push_back(line);
  }
  return mine;
}
// Whether `output` holds the kqhal_system line `message` of `func`.
inline bool has_line(const std::string& output, const std::string& level, const std::string& message,
                     const std::string& func) {
  for (const std::string& line : lines_of(output)) {
    if (is_unit_log_line(line, "kqhal_system", level, message, func)) return true;
  }
  return false;
}

class RecordsTest : public MtdTest {
 protected:
  static constexpr uint32_t kSlots = 8;

  // Bit-by-bit CRC-32 of IEEE 802.3, from the format's definition.
  static uint32_t reference_crc(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
      c ^= p[i];
      for (int b = 0; b < 8; ++b) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
  }
  static uint32_t crc_of(const SysInfoRecord& r) {
    return reference_crc(reinterpret_cast<const uint8_t*>(&r) + 8, sizeof r - 8);
  }

  // Puts a valid record with `param` and `index` into every slot, as if
  // another party on the board had written it.
  void preset_everywhere(const SysInfoParam& param, uint32_t index = 1) {
    SysInfoRecord r{};
    r.Header.Tag = SYSINFO_TAG;
    r.Header.Index = index;
    r.Header.Len = SYSINFO_RECORD_LEN;
    r.Header.Ver = 1;
    r.Param = param;
    r.Header.Crc = crc_of(r);
    std::vector<uint8_t> page(kPage, 0xFF);
    memcpy(page.data(), &r, sizeof r);
    for (uint32_t slot = 0; slot < kSlots; ++slot) flash.chip().preset_page(first_page(slot), page);
  }

  // The record bytes of a slot as the chip holds them.
  SysInfoRecord stored(uint32_t slot) const {
    SysInfoRecord r;
    memcpy(&r, flash.chip().page_data(first_page(slot)).data(), sizeof r);
    return r;
  }
  // The current payload as the store reads it; false when there is none.
  bool current(SysInfoParam& param, SysInfoHeader* header = nullptr) {
    SysInfoHeader h{};
    int found = 0;
    output_of([&] {
      NandHandle* handle = kqhal_NandOpen("sys.info", 0);
      if (!handle) return;
      found = kqhal_ReadSysInfo(handle, &h, &param);
      kqhal_NandClose(&handle);
    });
    if (header) *header = h;
    return found == 1;
  }

  // Erases and programs the chip has seen so far.
  long flash_changes() const { return flash.chip().erases() + flash.chip().programs(); }

 private:
  static uint32_t first_page(uint32_t slot) { return (kSysInfoFirstBlock + slot) * kPagesPerBlock; }
};

}  // namespace kqhal::mtd_test
