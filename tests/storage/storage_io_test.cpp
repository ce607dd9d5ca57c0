// The exported data, buffer, information, presence and sync calls on a
// handle over a simulated disk: what reaches the device, the busy flag
// around transfers, and the refusals that must reach nothing.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "block/block_handle.h"
#include "core/log.h"
#include "kqhal.h"
#include "sim/kernel/board.h"
#include "support/log_capture.h"
#include "support/sim_handle.h"
#include "support/stdout_capture.h"

namespace kqhal {
namespace {

using test::LogCapture;

// A board that notes the watched handle's busy flag whenever data moves,
// and keeps the arguments of the last sync_file_range.
class ObservingBoard : public sim::Board {
 public:
  // The flag is sampled before the call is passed on, so a transfer that then fails on the disk
  // still leaves its entry in busy_seen.
  ssize_t read(int fd, void* buf, size_t len) override {
    note_busy();
    return sim::Board::read(fd, buf, len);
  }
  ssize_t write(int fd, const void* buf, size_t len) override {
    note_busy();
    return sim::Board::write(fd, buf, len);
  }
  ssize_t pread(int fd, void* buf, size_t len, off64_t off) override {
    note_busy();
    return sim::Board::pread(fd, buf, len, off);
  }
  ssize_t pwrite(int fd, const void* buf, size_t len, off64_t off) override {
    note_busy();
    return sim::Board::pwrite(fd, buf, len, off);
  }
  // The arguments are stored before the simulated kernel judges them, so a refused range can be
  // compared too, such as the one with offset -1.
  int sync_file_range(int fd, off64_t off, off64_t len, unsigned flags) override {
    range = {fd, off, len, flags};
    return sim::Board::sync_file_range(fd, off, len, flags);
  }

  struct Range {
    int fd;
    off64_t off;
    off64_t len;
    unsigned flags;
    // The defaulted comparison covers all four fields, so one EXPECT_EQ checks descriptor, offset,
    // length and flags together.
    bool operator==(const Range&) const = default;
  };
  // Not owned. While it is null nothing is recorded, which keeps transfers made during the
  // handle's own construction out of busy_seen.
  const hDevSdmmc* watched = nullptr;
  // One entry for each data call on this board, in call order. It grows until a test clears it, so
  // loops that compare the whole vector must clear it first.
  std::vector<int> busy_seen;
  Range range{};

 private:
  void note_busy() {
    if (watched) busy_seen.push_back(watched->ioBusy);
  }
};

// Operations on the disk node that any refused call must leave unchanged.
constexpr const char* kDeviceOps[] = {"open",  "read",      "write",     "pread",          "pwrite",
                                      "lseek", "ioctl",     "fsync",     "fdatasync",      "sync_file_range"};

// Gives each test its own board, installed as the kernel, and a handle over a disk on that board.
// Tests reach the disk's contents and faults through h_ and the call counts through board_.
class StorageIo : public ::testing::Test {
 protected:
  // The drop counter is a global, so its value is kept here and put back by the destructor. The
  // body runs after h_ is built, which is why the handle can be watched from here on.
  StorageIo() : saved_drop_count_(io_drop_cache_cnts) {
    board_.watched = h_.get();
    io_drop_cache_cnts = 1;  // keep the page-cache drop out of these tests
  }
  ~StorageIo() override { io_drop_cache_cnts = saved_drop_count_; }

  // Takes a snapshot to compare before and after a group of refused calls. Allocations are counted
  // along with device calls, so a refusal that allocates first also shows as a difference.
  std::map<std::string, long> device_ops() const {
    std::map<std::string, long> ops;
    for (const char* op : kDeviceOps) ops[op] = board_.count("/dev/sdb", op);
    ops["allocate"] = board_.allocation_count();
    return ops;
  }
  // Returns a copy, so a later write to the disk does not change what a test already holds.
  std::vector<uint8_t> sector_bytes(uint64_t n) {
    auto s = h_.disk().sector(n);
    return {s.begin(), s.end()};
  }

  // Declared before scope_ and h_ because both refer to it. Members are destroyed in reverse, so
  // the handle goes first, then the scope, and the board last.
  ObservingBoard board_;
  os::ScopedKernel scope_{board_};
  test::SimHandle h_{board_};
  int saved_drop_count_;
};

// One row of the null-handle table. The result must match exactly; the number of log lines must
// match too, while each expected text only has to occur within its line.
struct NullCall {
  const char* what;
  std::function<int()> call;
  int result;
  std::vector<std::string> lines;  // every line logged, at any level
};

// The refusals do not share one result: read and erase give -99, buffer alloc and the sync calls
// give -1, and the rest give 0. A caller can't tell a null handle from the result of a write,
// which is 0.
TEST_F(StorageIo, NullHandleReachesNothing) {
  uint8_t* buf = h_.buf();
  t_SDInfo info;
  void* a = nullptr;
  const NullCall cases[] = {
      {"read", [&] { return kqHalSdmmcRead(nullptr, 0, buf, 512); }, -99, {":Read: input handle error\n"}},
      {"write", [&] { return kqHalSdmmcWrite(nullptr, 0, buf, 512); }, 0, {}},
      {"erase", [] { return kqHalSdmmcErase(nullptr, 0, 512); }, -99, {}},
      {"buffer alloc", [&] { return kqHalSdmmcDualBufferAlloc(nullptr, &a, nullptr, 3); }, -1,
       {"----------tag: in kqHalSdmmcDualBufferAlloc----------\n"}},
      {"buffer free", [&] { return kqHalSdmmcDualBufferFree(nullptr, buf, nullptr), 0; }, 0, {}},
      {"information", [&] { return kqHalSdmmcGetSDInfos(nullptr, &info); }, 0, {}},
      {"card ready", [] { return kqHalSdmmcCardReady(nullptr); }, 0, {}},
      {"check state", [] { return kqHalSdmmcCheckState(nullptr); }, 0, {}},
      {"for_check", [] { return for_check(nullptr); }, 0, {}},
      {"sync", [] { return kqHalSdmmcSync(nullptr); }, -1, {}},
      {"data sync", [] { return kqHalSdmmcDataSync(nullptr); }, -1, {}},
      {"range sync", [] { return kqHalSdmmFileRangeSync(nullptr, 0, 512, 2); }, -1, {}},
  };
  const auto before = device_ops();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log(core::kDebug);
    // Cleared so that an EBADF seen below was set by this call and not left by an earlier row.
    errno = 0;
    EXPECT_EQ(c.call(), c.result);
    // The name check keeps the buffer alloc row out: it also returns -1, but its errno is not part
    // of the contract tested here.
    if (c.result == -1 && strstr(c.what, "sync")) {
      EXPECT_EQ(errno, EBADF);
    }
    // This must be an ASSERT, since the loop below indexes the captured lines by the expected
    // count and would run past a shorter list.
    ASSERT_EQ(log.lines().size(), c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_NE(log.lines()[i].find(c.lines[i]), std::string::npos);
  }
  EXPECT_EQ(device_ops(), before);
  // The refused alloc must also leave the caller's output pointer alone.
  EXPECT_EQ(a, nullptr);
  // The read's message is an error: it shows at the default threshold.
  LogCapture errors(core::kErr);
  kqHalSdmmcRead(nullptr, 0, buf, 512);
  ASSERT_EQ(errors.lines().size(), 1u);
  EXPECT_NE(errors.lines()[0].find("ERR"), std::string::npos);
}

TEST_F(StorageIo, WriteAndReadBackThroughTheObtainedBuffer) {
  void* a = nullptr;
  // Starts as a non-null value so that the null seen after the call proves that the call wrote it.
  void* b = &a;
  ASSERT_EQ(kqHalSdmmcDualBufferAlloc(h_.get(), &a, &b, 3), 0);
  // The call hands out the handle's own buffer instead of a new one. Transfers depend on this, as
  // they refuse memory from elsewhere with stat_NoMem.
  ASSERT_EQ(a, h_.buf());
  EXPECT_EQ(b, nullptr);
  auto* data = static_cast<uint8_t*>(a);
  for (int i = 0; i < 4096; ++i) data[i] = static_cast<uint8_t>(i * 13);

  LogCapture log(core::kNorm);
  const std::string fd = std::to_string(h_->hDualFd[0]);
  ASSERT_EQ(kqHalSdmmcWrite(h_.get(), 5, a, 4096), 4096);
  EXPECT_EQ(sector_bytes(5), std::vector<uint8_t>(data, data + 512));
  // 4096 bytes are eight sectors, 5 to 12. The last one holds the bytes from 7 * 512 = 3584 on.
  EXPECT_EQ(sector_bytes(12), std::vector<uint8_t>(data + 3584, data + 4096));
  // Wiped so that the data checked after the read can only have come from the disk.
  memset(a, 0, 4096);
  ASSERT_EQ(kqHalSdmmcRead(h_.get(), 5, a, 4096), 4096);
  // 4095 * 13 = 53235, which is 243 in a byte, so the expected value differs from the zero just
  // written.
  EXPECT_EQ(data[4095], static_cast<uint8_t>(4095 * 13));
  // One data call for the write and one for the read, each made with the flag at 1. The flag is
  // back at 0 once they have returned.
  EXPECT_EQ(board_.busy_seen, (std::vector<int>{1, 1}));
  EXPECT_EQ(h_->ioBusy, 0);

  const std::string expected[] = {
      "enter: in kqHalSdmmcWrite dev_name:/dev/sdb size:0x1000----------\n",
      "----------tag: in kqHalSdmmcWrite----------\n",
      "Enter write:kqHalHandle h _devName= generic_disk , _devRealName=/dev/sdb , hDualFd[0]=" + fd +
          ",phyhub=0 ,sector = 5,size = 4096\n",
      "Leaving write : nwrite = 4096\n",
      "----------tag: in kqHalSdmmcRead----------\n",
      "Enter read:kqHalHandle h _devName= generic_disk , _devRealName=/dev/sdb , hDualFd[0]=" + fd +
          ",phyhub=0 ,sector = 5,size = 4096\n",
      "Leaving read : nread = 4096\n",
  };
  for (const auto& line : expected) EXPECT_TRUE(log.contains(line)) << line;

  // Releasing the buffer frees nothing: it still carries a write.
  const size_t live = board_.live_allocations();
  kqHalSdmmcDualBufferFree(h_.get(), a, b);
  EXPECT_EQ(board_.live_allocations(), live);
  EXPECT_EQ(kqHalSdmmcWrite(h_.get(), 0, a, 512), 512);
}

TEST_F(StorageIo, BusyFlagIsClearedWhateverTheResult) {
  h_.disk().fail_writes_at(7);
  h_.disk().fail_reads_at(9);
  struct {
    const char* what;
    std::function<int()> call;
    // Set for rows whose request gets as far as the disk. Those must show exactly one transfer
    // with the flag up; for the refused rows only the final state of the flag is checked.
    bool reaches_device;
  } const cases[] = {
      {"failed write", [&] { return kqHalSdmmcWrite(h_.get(), 7, h_.buf(), 512); }, true},
      {"failed read", [&] { return kqHalSdmmcRead(h_.get(), 9, h_.buf(), 512); }, true},
      {"refused write", [&] { return kqHalSdmmcWrite(h_.get(), 1 << 20, h_.buf(), 512); }, false},
      {"refused read", [&] { return kqHalSdmmcRead(h_.get(), 0, h_.buf(), 100); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Entries add up across rows, so without this the second row would see the first one's
    // transfer.
    board_.busy_seen.clear();
    EXPECT_LT(c.call(), 0);
    EXPECT_EQ(h_->ioBusy, 0);
    if (c.reaches_device) {
      EXPECT_EQ(board_.busy_seen, std::vector<int>{1});
    }
  }
}

TEST_F(StorageIo, EraseFillsWithOnesQuietlyAndLeavesTheBusyFlagAlone) {
  // Fills eight sectors through the first one's pointer, which relies on the simulated disk
  // keeping sectors back to back. 0x11 differs from both the erased value and the zero of an
  // untouched sector.
  memset(h_.disk().sector(8).data(), 0x11, 8 * 512);
  LogCapture log(core::kNorm);
  EXPECT_EQ(kqHalSdmmcErase(h_.get(), 8, 4096), 4096);
  for (int s = 8; s < 16; ++s) EXPECT_EQ(sector_bytes(s), std::vector<uint8_t>(512, 0xFF)) << s;
  EXPECT_EQ(sector_bytes(16)[0], 0);
  // Eight zeros: the erase made eight data calls for its eight sectors, and ioBusy was down during
  // each, unlike in a read or write.
  EXPECT_EQ(board_.busy_seen, std::vector<int>(8, 0));
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("kqHalSdmmc"), std::string::npos) << line;
    EXPECT_EQ(line.find("Leaving"), std::string::npos) << line;
  }
}

TEST_F(StorageIo, ForeignBufferAndOversizeRequestsReachNothing) {
  // Large enough for the 512 bytes asked for, so only its address can be the reason for the
  // refusal.
  static uint8_t foreign[4096];
  uint8_t* own = h_.buf();
  // One sector more than the buffer holds, so the length is still whole sectors and only the size
  // limit is broken.
  const int over = block::kDataBufferSize + 512;
  struct {
    const char* what;
    std::function<int()> call;
    int stat;
  } const cases[] = {
      {"write from a foreign buffer", [&] { return kqHalSdmmcWrite(h_.get(), 0, foreign, 512); }, stat_NoMem},
      {"read into a foreign buffer", [&] { return kqHalSdmmcRead(h_.get(), 0, foreign, 512); }, stat_NoMem},
      {"write above the buffer", [&] { return kqHalSdmmcWrite(h_.get(), 0, own, over); }, stat_NoMem},
      {"read above the buffer", [&] { return kqHalSdmmcRead(h_.get(), 0, own, over); }, stat_NoMem},
      {"write at a negative sector", [&] { return kqHalSdmmcWrite(h_.get(), -1, own, 512); }, stat_IoIllegal},
      {"erase past the end", [&] { return kqHalSdmmcErase(h_.get(), 8192, 512); }, stat_IoIllegal},
  };
  const auto before = device_ops();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset for each row, since two rows in succession expect the same status and a stale one
    // would pass.
    h_->stat = stat_Ok;
    EXPECT_EQ(c.call(), -1);
    EXPECT_EQ(h_->stat, c.stat);
  }
  EXPECT_EQ(device_ops(), before);
  EXPECT_EQ(h_.disk().writes() + h_.disk().reads(), 0);
  EXPECT_TRUE(board_.busy_seen.empty());
}

TEST_F(StorageIo, CardReadyOpensTheNodeBrieflyAndNeverTheHandlesDescriptor) {
  const int data_fd = h_->hDualFd[0];
  const size_t open_before = board_.open_descriptors();
  for (auto* check : {&for_check, &kqHalSdmmcCardReady, &kqHalSdmmcCheckState}) {
    LogCapture log(core::kCheck);
    // The previous round ended with the medium removed, so it has to be put back before the next
    // function is tried.
    h_.disk().set_medium_present(true);
    EXPECT_EQ(check(h_.get()), 1);
    EXPECT_TRUE(log.contains("check sucess,devRealName=/dev/sdb, fd = "));
    h_.disk().set_medium_present(false);
    EXPECT_EQ(check(h_.get()), 0);
    EXPECT_TRUE(log.contains("check faild,devRealName=/dev/sdb, fd = -1\n"));
    // An unchanged count after both answers shows that the check closes the descriptor it opened.
    EXPECT_EQ(board_.open_descriptors(), open_before);
  }
  EXPECT_EQ(h_->hDualFd[0], data_fd);
  // Presence is decided without moving any data through the node.
  EXPECT_EQ(board_.count("/dev/sdb", "read") + board_.count("/dev/sdb", "write"), 0);
}

TEST_F(StorageIo, SyncCallsReachTheHandlesDescriptor) {
  const int fd = h_->hDualFd[0];
  EXPECT_EQ(kqHalSdmmcSync(h_.get()), 0);
  EXPECT_EQ(kqHalSdmmcDataSync(h_.get()), 0);
  EXPECT_EQ(board_.count("/dev/sdb", "fsync"), 1);
  EXPECT_EQ(board_.count("/dev/sdb", "fdatasync"), 1);
  // Offset, count and flags arrive unchanged, 64-bit values included, and
  // the kernel's answer comes back (it refuses a negative offset).
  const struct {
    ObservingBoard::Range range;
    int result;
  } ranges[] = {{{fd, 1LL << 33, 12345, 7}, 0},
                {{fd, -1, 0x7FFFFFFFFFFFFFFFLL, 0xFFFFFFFFu}, -1},
                {{fd, 0, 0, 0}, 0}};
  for (const auto& r : ranges) {
    EXPECT_EQ(kqHalSdmmFileRangeSync(h_.get(), r.range.off, r.range.len, r.range.flags), r.result);
    EXPECT_EQ(board_.range, r.range);
  }
  // One fsync, one fdatasync and the two accepted ranges make 4; the refused range does not count.
  EXPECT_EQ(h_.disk().syncs(), 4);
}

TEST_F(StorageIo, SyncCallsWithoutADescriptorReturnItUntouched) {
  const int fd = h_->hDualFd[0];
  const auto before = device_ops();
  // Both values count as having no descriptor, and each call returns the value itself. With 0 the
  // result therefore looks the same as a successful sync.
  for (int none : {0, -1}) {
    h_->hDualFd[0] = none;
    EXPECT_EQ(kqHalSdmmcSync(h_.get()), none);
    EXPECT_EQ(kqHalSdmmcDataSync(h_.get()), none);
    EXPECT_EQ(kqHalSdmmFileRangeSync(h_.get(), 0, 512, 2), none);
  }
  // The real descriptor goes back before the fixture takes the handle down.
  h_->hDualFd[0] = fd;
  EXPECT_EQ(device_ops(), before);
}

TEST_F(StorageIo, InformationOfTheHandle) {
  // The text starts with an eight-character vendor field holding ATA. The vendor reported below is
  // TOSHIBA, so for such a disk it comes from the model part.
  snprintf(h_->model, sizeof h_->model, "ATA     TOSHIBA MQ01ABF050\n");
  t_SDInfo info;
  ASSERT_EQ(kqHalSdmmcGetSDInfos(h_.get(), &info), 1);
  EXPECT_EQ(info.sectorSize, 512);
  EXPECT_EQ(info.totalSize, 8192u * 512);
  EXPECT_STREQ(info.vendor, "TOSHIBA");
  EXPECT_EQ(kqHalSdmmcGetSDInfos(h_.get(), nullptr), 0);
}

// A print callback that, on the "Write start time" line of a write (the
// moment between the engine's seek and its transfer), erases sector 5000
// through the handle it is given, once.
kqHalHandle g_erase_through = nullptr;
int g_erase_result = 0;
// The pointer is cleared before the erase is called, because lines printed by the erase come back
// into this callback and would otherwise start another erase.
int erase_when_the_write_starts(const char* line) {
  if (g_erase_through && strstr(line, "Write start time")) {
    kqHalHandle h = g_erase_through;
    g_erase_through = nullptr;
    g_erase_result = kqHalSdmmcErase(h, 5000, 512);
  }
  return 0;
}

TEST_F(StorageIo, ALogCallbackThatUsesTheHandleCannotMoveTheWrite) {
  // Sector 1000 is the write's target and 5000 the erase's. Sector 5001 is where a write would
  // land if it carried on from the file position after the erase.
  for (uint64_t n : {1000u, 5000u, 5001u}) memset(h_.disk().sector(n).data(), 0x11, 512);
  memset(h_.buf(), 0x5A, 512);
  const int saved_level = g_debug_level;
  g_debug_level = core::kDebug;
  g_erase_through = h_.get();
  g_erase_result = 0;
  kqHalRegisterPrintf(&erase_when_the_write_starts);
  int written = 0;
  test::output_of([&] { written = kqHalSdmmcWrite(h_.get(), 1000, h_.buf(), 512); });
  // The callback and the level are global, so both are put back before the first ASSERT, which
  // would leave the test early on failure.
  kqHalRegisterPrintf(nullptr);
  g_debug_level = saved_level;

  // Without this check the test could pass with no erase having happened between seek and
  // transfer.
  ASSERT_EQ(g_erase_through, nullptr) << "the callback ran the erase";
  EXPECT_EQ(g_erase_result, 512);
  EXPECT_EQ(written, 512);
  EXPECT_EQ(sector_bytes(1000), std::vector<uint8_t>(512, 0x5A)) << "the write landed on its own sector";
  EXPECT_EQ(sector_bytes(5000), std::vector<uint8_t>(512, 0xFF)) << "the erase on its own";
  EXPECT_EQ(sector_bytes(5001), std::vector<uint8_t>(512, 0x11)) << "and nothing after it";
}

}  // namespace
}  // namespace kqhal
