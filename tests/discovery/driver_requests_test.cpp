// The disk driver's private requests on a handle: status clearing with its
// logged low-power sense value, and the bad sector number.
#include <gtest/gtest.h>

#include "core/log.h"
#include "sim/storage/block_disk.h"
#include "sim/kernel/board.h"
#include "support/log_capture.h"
#include "support/sim_handle.h"

namespace kqhal {
namespace {

using test::LogCapture;

// Checks the two private driver requests by setting what the simulated disk answers and then
// reading the results, the log and the count of ioctls that reached the node. The refusal tests
// swap the handle's first descriptor for an unusable one and put it back afterwards. A zero ioctl
// count there proves that the call stopped before the driver.
class DriverRequests : public ::testing::Test {
 protected:
  // The board counts ioctls under their lowercase hex code, so 0x5401 is looked up as
  // "ioctl:0x5401".
  long requests(unsigned long code) const {
    char op[32];
    snprintf(op, sizeof op, "ioctl:0x%lx", code);
    return board->count("/dev/sdb", op);
  }

  // Must stay declared before the handle, which is constructed from it and destroyed first.
  sim::ScopedBoard board;
  test::SimHandle h{*board};
};

TEST_F(DriverRequests, ClearStatusLogsTheDriversValue) {
  h.disk().set_clear_status_value(0x1234);
  LogCapture log(core::kCheck);
  kqHalClearDiskStatus(h.get());
  EXPECT_TRUE(log.contains("CHECK") && log.contains("sd_sense_low_power:0x1234 => 0\n"));
  EXPECT_EQ(requests(0x5401), 1);

  log.clear();
  h.disk().set_clear_status_value(std::nullopt);  // a driver without the request
  kqHalClearDiskStatus(h.get());
  EXPECT_TRUE(log.contains("sd_sense_low_power:0x0 => -1\n"));
}

TEST_F(DriverRequests, ClearStatusWithoutADescriptor) {
  LogCapture log(core::kDebug);
  kqHalClearDiskStatus(nullptr);
  EXPECT_TRUE(log.lines().empty());
  const int fd = h->hDualFd[0];
  // Both 0 and -1 count as no descriptor. Each logs one line, while the null handle above logs
  // none.
  for (int none : {0, -1}) {
    h->hDualFd[0] = none;
    kqHalClearDiskStatus(h.get());
  }
  h->hDualFd[0] = fd;
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(log.contains("ERR") && log.contains("sd_sense_low_power:0x0\n"));
  EXPECT_EQ(requests(0x5401), 0);
}

TEST_F(DriverRequests, BadSector) {
  unsigned long long bad = 7;
  LogCapture log(core::kDebug);
  // A driver that does not know the request: its result, the value untouched.
  EXPECT_EQ(kqHalGetBadSector(h.get(), &bad), -1);
  EXPECT_EQ(bad, 7u);
  EXPECT_TRUE(log.contains("ERR") && log.contains("get_bad_sector not support!!!\n"));

  log.clear();
  h.disk().set_bad_sector(0);
  EXPECT_EQ(kqHalGetBadSector(h.get(), &bad), 0);
  EXPECT_EQ(bad, 0u);
  EXPECT_TRUE(log.lines().empty());

  // This value needs more than 32 bits; a truncated copy would come out as 1.
  h.disk().set_bad_sector(0x100000001ULL);
  EXPECT_EQ(kqHalGetBadSector(h.get(), &bad), 0);
  EXPECT_EQ(bad, 0x100000001ULL);
  EXPECT_TRUE(log.contains("CHECK") && log.contains("sd_bad_sector:0x100000001\n"));
}

TEST_F(DriverRequests, BadSectorRefusals) {
  h.disk().set_bad_sector(5);
  unsigned long long bad = 7;
  EXPECT_EQ(kqHalGetBadSector(nullptr, &bad), -1);
  EXPECT_EQ(kqHalGetBadSector(h.get(), nullptr), -1);
  const int fd = h->hDualFd[0];
  h->hDualFd[0] = -1;
  EXPECT_EQ(kqHalGetBadSector(h.get(), &bad), -1);
  h->hDualFd[0] = fd;
  EXPECT_EQ(bad, 7u);
  EXPECT_EQ(requests(0x5402), 0);
}

}  // namespace
}  // namespace kqhal
