// "sys.info" record writes and the record calls built on them, with failing
// programs and erases on a few slots and power cuts followed by a reboot,
// checked against a plain model of the record's payload:
// - after an acknowledged write or call the record reads back exactly the
//   payload it made, after every later fault and reboot;
// - after one that was cut, the record reads the payload from before or
//   the one it was making, never another; from then on it keeps that one;
// - every call that was not cut reports success.
// One slot never erases again after the first record (a worn-out block
// that keeps that old record for the whole run); at most three more fail
// in one step, so every write leaves whole copies of its record behind.
#include <string.h>

#include <sstream>

#include "kqhal_system.h"
#include "torture/torture_support.h"

namespace kqhal::torture {
namespace {

// Where each version type lives in the record's version table.
int version_slot(uint32_t type) {
  static constexpr int kSlots[] = {-1, -1, -1, 0, 1, 2, 3, 5, 6};
  return kSlots[type];
}

class SysInfoTorture : public TortureTest {
 protected:
  // The record's payload, or false when no valid record is found.
  bool stored(SysInfoParam& param) {
    SysInfoHeader header{};
    int found = 0;
    output_of([&] {
      NandHandle* handle = kqhal_NandOpen("sys.info", 0);
      if (!handle) return;
      found = kqhal_ReadSysInfo(handle, &header, &param);
      kqhal_NandClose(&handle);
    });
    return found == 1;
  }

  // One random change: a whole payload, or one record call. `next` gets the
  // payload the change makes out of `expected`, `result` the call's result.
  // Result: what it did.
  std::string change(SysInfoParam& next, int& result) {
    next = expected;
    const uint32_t kind = run.between(0, 3);
    const uint32_t ver = run.between(0, 0xFFFF), time = static_cast<uint32_t>(run.rng()());
    std::string what;
    output_of([&] {
      if (kind == 0) {
        auto bytes = run.bytes(sizeof next);
        memcpy(&next, bytes.data(), sizeof next);
        NandHandle* handle = kqhal_NandOpen("sys.info", 0);
        result = handle ? kqhal_WriteSysInfo(handle, &next) : 0;
        if (handle) kqhal_NandClose(&handle);
        what = "write a payload";
      } else if (kind == 1) {
        const uint32_t type = run.between(3, 8);
        next.Versions[version_slot(type)] = {ver, time};
        result = kqhal_SetVersionToSysInfo(type, ver, time);
        what = "version " + std::to_string(type) + " = " + std::to_string(ver);
      } else if (kind == 2) {
        next.Versions[4] = {ver, time};
        result = kqhal_SetMaVerToSysInfo(ver, time);
        what = "Ma version = " + std::to_string(ver);
      } else {
        next.AbnResetCnt = static_cast<uint8_t>(ver);
        result = kqhal_SetEmrgSysAbnResetCnt(static_cast<int>(ver));
        what = "abnormal resets = " + std::to_string(ver & 0xFF);
      }
    });
    return what;
  }

  // The getters of the record calls agree with the payload.
  void expect_getters(const SysInfoParam& param) {
    output_of([&] {
      for (uint32_t type = 3; type <= 8; ++type) {
        uint32_t ver = 0, time = 0;
        EXPECT_EQ(kqhal_GetVersionFromSysInfo(type, &ver, &time), 1) << type;
        EXPECT_EQ(ver, param.Versions[version_slot(type)].Ver) << "type " << type;
        EXPECT_EQ(time, param.Versions[version_slot(type)].Time) << "type " << type;
      }
      uint32_t ver = 0, time = 0;
      EXPECT_EQ(kqhal_GetMaVerFromSysInfo(&ver, &time), 1);
      EXPECT_EQ(ver, param.Versions[4].Ver);
      uint8_t count = 0;
      EXPECT_EQ(kqhal_GetEmrgSysAbnResetCnt(&count), 1);
      EXPECT_EQ(count, param.AbnResetCnt);
    });
  }

  std::string history() const {
    std::ostringstream out;
    out << "last steps:\n";
    for (size_t i = steps.size() > 12 ? steps.size() - 12 : 0; i < steps.size(); ++i) out << "  " << steps[i] << "\n";
    return out.str();
  }

  SysInfoParam expected{};
  std::vector<std::string> steps;
};

TEST_F(SysInfoTorture, AcknowledgedRecordsSurviveFailingSlotsAndPowerCuts) {
  SysInfoParam first;
  auto bytes = run.bytes(sizeof first);
  memcpy(&first, bytes.data(), sizeof first);
  output_of([&] {
    NandHandle* handle = kqhal_NandOpen("sys.info", 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(kqhal_WriteSysInfo(handle, &first), 1);
    kqhal_NandClose(&handle);
  });
  expected = first;
  const uint32_t worn = run.between(0, kSysInfoBlocks - 1);
  flash.chip().fail_erases(worn);
  long cuts = 0, changes = 0;
  while (run.next_step() && !HasFatalFailure()) {
    std::string what;
    for (uint32_t n = run.between(0, 3), i = 0; i < n && run.chance(50); ++i) {
      what += inject_fault(0, kSysInfoBlocks) + "; ";
    }
    const bool cut = run.chance(20);
    if (cut) {
      const long after = run.between(1, 2 * kSysInfoBlocks);
      flash.chip().power_cut_after(after);
      what += "cut after " + std::to_string(after) + " operations; ";
    }
    SysInfoParam next;
    int result = -1;
    what += change(next, result);
    steps.push_back("step " + std::to_string(run.steps()) + ": " + what + " -> " + std::to_string(result));
    ++changes;
    clear_faults();
    flash.chip().fail_erases(worn);  // whatever this step set on it
    flash.chip().power_cut_after(0);
    const bool was_cut = !flash.chip().powered();
    if (!was_cut) {
      ASSERT_EQ(result, 1) << "a call that was not cut failed\n" << history();
    }
    if (was_cut) {
      ++cuts;
      flash.reboot();
    }
    SysInfoParam got;
    ASSERT_TRUE(stored(got)) << "no valid record\n" << history();
    if (was_cut && memcmp(&got, &expected, sizeof got) == 0) continue;  // the old payload
    ASSERT_EQ(memcmp(&got, &next, sizeof got), 0)
        << (was_cut ? "a cut change left a payload neither old nor new\n" : "an acknowledged change is not stored\n")
        << history();
    expected = next;
    if (run.chance(10)) expect_getters(expected);
  }
  printf("sys.info torture: seed %llu, %ld steps, %ld changes, %ld power cuts\n",
         static_cast<unsigned long long>(run.seed()), run.steps(), changes, cuts);
}

}  // namespace
}  // namespace kqhal::torture
