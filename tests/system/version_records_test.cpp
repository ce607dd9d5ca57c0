// Firmware versions stored in and read from the "sys.info" record.
#include <gtest/gtest.h>

#include <string.h>

#include "kqhal_system.h"
#include "system/records_fixture.h"

namespace kqhal::mtd_test {
namespace {

using VersionRecords = RecordsTest;

// Where each stored type keeps its entry in the payload.
struct Slot {
  // A version and a build time, four bytes each, start at `offset`, so an entry takes eight bytes:
  // type 3 holds its version at 860 and its time at 864.
  uint32_t type;  // 0 here stands for the "Ma" version
  size_t offset;
};
// The entries lie back to back from 860 to 915. Types 3 to 6 come first, "Ma" sits between types 6
// and 7, and so the offset can't be computed from the type alone.
constexpr Slot kSlotsOfTypes[] = {{3, 860}, {4, 868}, {5, 876}, {6, 884}, {0, 892}, {7, 900}, {8, 908}};

// An INFO line whose message itself ends in "\r\n", so the location
// follows on a line of its own.
bool has_broken_line(const std::string& log, const std::string& message, const std::string& func) {
  // The location starts with a space on the second line, and the search stops right before the
  // line number, so the tests don't depend on where the library logs.
  const std::string head = "[LOG]INFO:" + message + "\r\n File=kqhal_system,Line=";
  const size_t at = log.find(head);
  if (at == std::string::npos) return false;
  const size_t end = log.find("\r\n", at + head.size());
  // The function name is compared backwards from the end of the location line, which skips the
  // digits of the line number; 6 is the length of ",Func=".
  return end != std::string::npos && log.compare(end - func.size() - 6, func.size() + 6, ",Func=" + func) == 0;
}

// Type 0 is routed to the "Ma" calls here, so a test that wants the library's own answer to type 0
// has to call it directly, as UnsupportedTypes does.
int set_entry(uint32_t type, uint32_t ver, uint32_t time) {
  return type ? kqhal_SetVersionToSysInfo(type, ver, time) : kqhal_SetMaVerToSysInfo(ver, time);
}
int get_entry(uint32_t type, uint32_t* ver, uint32_t* time) {
  return type ? kqhal_GetVersionFromSysInfo(type, ver, time) : kqhal_GetMaVerFromSysInfo(ver, time);
}

TEST_F(VersionRecords, EachTypeHasItsOwnEntryAndTheOthersSurvive) {
  output_of([&] {
    // Version and time are derived from the slot, so no two entries share a value: type 5 stores
    // 0x105 and 1876, "Ma" stores 0x100 and 1892. The sets are finished before the first check, so
    // a later set that damaged an earlier entry would show.
    for (const Slot& s : kSlotsOfTypes) EXPECT_EQ(set_entry(s.type, 0x100 + s.type, 1000 + s.offset), 1) << s.type;
  });
  SysInfoParam param;
  SysInfoHeader header;
  ASSERT_TRUE(current(param, &header));
  EXPECT_EQ(header.Index, 7u);  // one write per call
  const auto* bytes = reinterpret_cast<const uint8_t*>(&param);
  for (const Slot& s : kSlotsOfTypes) {
    uint32_t ver, time;
    // Reading at raw offsets pins the stored layout itself; going through the getters alone would
    // miss a setter and getter that agree on a wrong place.
    memcpy(&ver, bytes + s.offset, 4);
    memcpy(&time, bytes + s.offset + 4, 4);
    EXPECT_EQ(ver, 0x100 + s.type) << s.offset;
    EXPECT_EQ(time, 1000 + s.offset) << s.offset;
    uint32_t got_ver = 0, got_time = 0;
    std::string log = output_of([&] { EXPECT_EQ(get_entry(s.type, &got_ver, &got_time), 1); });
    EXPECT_EQ(got_ver, 0x100 + s.type);
    EXPECT_EQ(got_time, 1000 + s.offset);
  }
  uint32_t ver = 0, time = 0;
  std::string log = output_of([&] { kqhal_GetVersionFromSysInfo(5, &ver, &time); });
  // The log gives the version in hexadecimal and the time in decimal: 0x100 + 5 and 1000 + 876.
  EXPECT_TRUE(has_line(log, "INFO", "Get Version From SysInfo. Ver=0x105, Time=1876", "kqhal_GetVersionFromSysInfo"))
      << log;
}

TEST_F(VersionRecords, FirstSetOnAnErasedPartitionWritesOnlyItsEntry) {
  std::string log = output_of([&] { EXPECT_EQ(kqhal_SetVersionToSysInfo(5, 0xABCD, 781807875), 1); });
  EXPECT_TRUE(has_line(log, "INFO", "Set Version To SysInfo. Type: 5, Ver: 0xABCD, Time: 781807875",
                       "kqhal_SetVersionToSysInfo"))
      << log;
  EXPECT_TRUE(has_line(log, "INFO", "Set Version To SysInfo Done.", "kqhal_SetVersionToSysInfo"));
  SysInfoParam param;
  SysInfoHeader header;
  ASSERT_TRUE(current(param, &header));
  EXPECT_EQ(header.Index, 1u);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&param);
  for (size_t i = 0; i < sizeof param; ++i) {
    // Bytes 876 to 883 are the entry of type 5. The rest must be zero and not the 0xFF of erased
    // flash, so the setter has to start from a cleared payload when there is no record.
    if (i < 876 || i >= 884) {
      EXPECT_EQ(bytes[i], 0) << "payload byte " << i;
    }
  }
  // Type 5 is at index 2, as the array begins with type 3: 860 + 2 * 8 = 876.
  EXPECT_EQ(param.Versions[2].Ver, 0xABCDu);
  EXPECT_EQ(param.Versions[2].Time, 781807875u);
}

TEST_F(VersionRecords, SettingTheStoredValuesAgainWritesNothing) {
  struct Unchanged {
    uint32_t type;
    std::string message;
    std::string func;
  };
  // Types 7 and 8 have messages of their own, type 4 stands for those reported by number, and the
  // "Ma" message ends in a space that belongs to the expected text.
  const Unchanged cases[] = {
      {7, "No Need To Set MiniKernel Version To SysInfo!", "kqhal_SetVersionToSysInfo"},
      {8, "No Need To Set MiniRootfs Version To SysInfo!", "kqhal_SetVersionToSysInfo"},
      {4, "No Need To Set Version To SysInfo! type=4", "kqhal_SetVersionToSysInfo"},
      {0, "No Need To Set Ma Version To SysInfo! ", "kqhal_SetMaVerToSysInfo"},
  };
  for (const Unchanged& c : cases) {
    SCOPED_TRACE(c.type);
    output_of([&] { ASSERT_EQ(set_entry(c.type, 0x77, 7), 1); });
    // Counted after the first set, which does write, so that only the repeated call is measured.
    const long before = flash_changes();
    std::string log = output_of([&] { EXPECT_EQ(set_entry(c.type, 0x77, 7), 1); });
    EXPECT_TRUE(has_line(log, "INFO", c.message, c.func)) << log;
    EXPECT_EQ(flash_changes(), before);
    // The same version built at another time is a new entry.
    log = output_of([&] { EXPECT_EQ(set_entry(c.type, 0x77, 8), 1); });
    EXPECT_FALSE(has_line(log, "INFO", c.message, c.func)) << log;
    // Only growth is required, since one set may change the flash more than once.
    EXPECT_GT(flash_changes(), before);
    uint32_t ver = 0, time = 0;
    output_of([&] { EXPECT_EQ(get_entry(c.type, &ver, &time), 1); });
    EXPECT_EQ(ver, 0x77u);
    EXPECT_EQ(time, 8u);
  }
}

TEST_F(VersionRecords, UnsupportedTypes) {
  // 0 and 9 are refused before the partition is opened.
  for (uint32_t type : {0u, 9u}) {
    uint32_t ver, time;
    std::string log = output_of([&] {
      EXPECT_EQ(kqhal_SetVersionToSysInfo(type, 1, 1), 0);
      EXPECT_EQ(kqhal_GetVersionFromSysInfo(type, &ver, &time), 0);
    });
    EXPECT_TRUE(has_line(log, "ERR", "Invalid parameter", "kqhal_SetVersionToSysInfo")) << log;
    EXPECT_TRUE(has_line(log, "ERR", "Invalid parameter", "kqhal_GetVersionFromSysInfo")) << log;
  }
  // This must stay ahead of the calls below, which do open the partition.
  EXPECT_EQ(board->count("/dev/mtd3", "open"), 0);

  // Others once the record is read: the message ends in "\r\n" when there is
  // no valid record, and in the getter.
  std::string log = output_of([&] { EXPECT_EQ(kqhal_SetVersionToSysInfo(2, 1, 1), 0); });
  EXPECT_TRUE(has_broken_line(log, "Set_VersionToSysInfo: Type Not Support! type=2", "kqhal_SetVersionToSysInfo"))
      << log;
  // A valid record of type 3 makes the next refusal take the other path, where the message has no
  // line break of its own.
  output_of([&] { ASSERT_EQ(kqhal_SetVersionToSysInfo(3, 1, 1), 1); });
  const long before = flash_changes();
  log = output_of([&] { EXPECT_EQ(kqhal_SetVersionToSysInfo(2, 1, 1), 0); });
  EXPECT_TRUE(has_line(log, "INFO", "Set_VersionToSysInfo: Type Not Support! type=2", "kqhal_SetVersionToSysInfo"))
      << log;
  uint32_t ver = 0, time = 0;
  // The getter reports its refusal with the setter's "Set_VersionToSysInfo" text; only the
  // function name in the location tells them apart.
  log = output_of([&] { EXPECT_EQ(kqhal_GetVersionFromSysInfo(10, &ver, &time), 0); });
  EXPECT_TRUE(has_broken_line(log, "Set_VersionToSysInfo: Type Not Support! type=10", "kqhal_GetVersionFromSysInfo"))
      << log;
  EXPECT_EQ(flash_changes(), before);
}

TEST_F(VersionRecords, GettersWithoutARecordOrOutputs) {
  // Nonzero start values show that a failed getter leaves its outputs as they were.
  uint32_t ver = 5, time = 6;
  std::string log = output_of([&] {
    EXPECT_EQ(kqhal_GetVersionFromSysInfo(3, &ver, &time), 0);
    EXPECT_EQ(kqhal_GetMaVerFromSysInfo(&ver, &time), 0);
  });
  EXPECT_TRUE(has_line(log, "ERR", "kqhal_ReadSysInfo Err", "kqhal_GetVersionFromSysInfo")) << log;
  EXPECT_TRUE(has_line(log, "ERR", "kqhal_ReadSysInfo Err", "kqhal_GetMaVerFromSysInfo")) << log;
  EXPECT_EQ(ver, 5u);
  EXPECT_EQ(time, 6u);
  // Each getter gets a different null output. There is still no record, yet the expected error is
  // the parameter one and not the read error above.
  log = output_of([&] {
    EXPECT_EQ(kqhal_GetMaVerFromSysInfo(nullptr, &time), 0);
    EXPECT_EQ(kqhal_GetVersionFromSysInfo(3, &ver, nullptr), 0);
  });
  EXPECT_TRUE(has_line(log, "ERR", "Invalid parameter", "kqhal_GetMaVerFromSysInfo")) << log;
  EXPECT_TRUE(has_line(log, "ERR", "Invalid parameter", "kqhal_GetVersionFromSysInfo")) << log;
}

TEST_F(VersionRecords, NoPartitionNoVersion) {
  sim::ScopedBoard bare;  // a board without "sys.info"
  uint32_t ver, time;
  std::string log = output_of([&] {
    EXPECT_EQ(kqhal_SetVersionToSysInfo(3, 1, 1), 0);
    EXPECT_EQ(kqhal_SetMaVerToSysInfo(1, 1), 0);
    EXPECT_EQ(kqhal_GetVersionFromSysInfo(3, &ver, &time), 0);
    EXPECT_EQ(kqhal_GetMaVerFromSysInfo(&ver, &time), 0);
  });
  // Setters name the partition in this error and getters don't, so the two texts aren't
  // interchangeable.
  EXPECT_TRUE(has_line(log, "ERR", "NandOpen sys.info Err", "kqhal_SetVersionToSysInfo")) << log;
  EXPECT_TRUE(has_line(log, "ERR", "NandOpen sys.info Err", "kqhal_SetMaVerToSysInfo")) << log;
  EXPECT_TRUE(has_line(log, "ERR", "NandOpen Err", "kqhal_GetVersionFromSysInfo")) << log;
  EXPECT_TRUE(has_line(log, "ERR", "NandOpen Err", "kqhal_GetMaVerFromSysInfo")) << log;
  EXPECT_EQ(bare->open_descriptors(), 0u);
}

}  // namespace
}  // namespace kqhal::mtd_test
